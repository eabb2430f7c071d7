/*
 * Computes a file's MD5 with libcrypto: FileMd5 opens the path and passes the descriptor to FdMd5,
 * which reads it to its end in 1 MiB chunks and writes the digest as lower-case hex. RAII holders
 * close the descriptor and free the context on every return, so any failure just returns an empty
 * string.
 */
#include "UpdateLdDb/app/file_digest.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace updldb {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string FileMd5(const std::string& path) {
  FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {};
  return FdMd5(file.fd);
}

std::string FdMd5(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};

  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried instead of failing the digest.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3f gives "3f", so MD5's 16 bytes make 32 digits.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace updldb
