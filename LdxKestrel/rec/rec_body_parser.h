// RecBodyParser: the body of a recorded-data post, either a recorded-data
// document (QszFile, checked per model right after it is read) or a push
// document (WvzFile) that only announces a transfer or a sample.
//
// Owns at most one document; each parse drops what the previous one held.
// Belongs to one request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LdxKestrel/rec/qsz_file.h"

class RecBodyParser {
 public:
  struct WvzFile {
    bool sample = false;
    std::u16string name;
    uint32_t serial = 0;
    std::u16string unitName;
    uint32_t count = 0;
  };

  // Throws ldx::Exception 502200-502225 (502213 with the reader's code as
  // sub-code) and the per-model check's codes.
  void parse(const uint8_t* body, int32_t length);

  const std::shared_ptr<korvex::file::qsz126::QszFile>& qsz() const { return qsz_; }
  const std::shared_ptr<WvzFile>& wvz() const { return wvz_; }

  bool isSample() const;
  // The document's name attribute; empty when it has none.
  std::u16string getDocumentName() const;
  std::u16string getUnitName() const;
  std::u16string getModelName() const;
  uint32_t getSerial() const;
  uint32_t getCount() const;

 private:
  std::shared_ptr<korvex::file::qsz126::QszFile> qsz_;
  std::shared_ptr<WvzFile> wvz_;
};
