/*
 * Checks ogzip_stream by decompressing what it leaves in the target: empty, short, large and
 * per-character text, the end of the member at a flush, the refusal of later writes, and appending
 * after existing bytes. A recording subclass of ZlibDeflate2 tests the driver directly: chunk
 * sizes against total(), its state after finish, and how it stops when the sink refuses.
 */
#include "ldx/plugin/gzip/ogzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "ldx/plugin/gzip/zlib_deflate2.h"
#include "testing/gunzip.h"

namespace {

using Bytes = std::vector<unsigned char>;

using testing_support::Gunzip;

// The fixed seed 7 makes the text identical on every run.
std::string MixedText(size_t size) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < size) {
    text += "{\"serial\":\"" + std::to_string(rng()) +
            "\",\"value\":" + std::to_string(rng() % 1000) + "},";
    // About one piece in five gets a random byte, so the text is not pure ASCII.
    if (rng() % 5 == 0) text += static_cast<char>(rng() % 256);  // some raw bytes
  }
  // Cuts the last piece so the length is exactly `size`.
  text.resize(size);
  return text;
}

TEST(OgzipStream, DestroyedWithoutWritesLeavesAnEmptyMember) {
  Bytes target;
  { korvex::ogzip_stream out(target); }
  // Even with no text written, destruction still emits the gzip header and trailer.
  ASSERT_FALSE(target.empty());
  EXPECT_EQ(target[0], 0x1f);  // gzip magic
  EXPECT_EQ(target[1], 0x8b);
  EXPECT_EQ(Gunzip(target), "");
}

TEST(OgzipStream, TextRoundTrips) {
  // 3 << 20 is 3,145,728 bytes of 'a'; the output should span many 4096-byte chunks.
  const std::string cases[] = {"x", "hello, gzip\n", MixedText(100000), std::string(3 << 20, 'a')};
  for (const std::string& text : cases) {
    Bytes target;
    {
      korvex::ogzip_stream out(target);
      out << text;
      EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(Gunzip(target), text) << text.size();
  }
}

TEST(OgzipStream, CharacterWritesRoundTrip) {
  Bytes target;
  {
    korvex::ogzip_stream out(target);
    for (char c : std::string("one char at a time")) out.put(c);
    // Formatted numbers go through the same buffer: 42, a blank and 1.5 add "42 1.5".
    out << 42 << ' ' << 1.5;
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(Gunzip(target), "one char at a time42 1.5");
}

TEST(OgzipStream, FlushEndsTheMemberAndLaterWritesAreRefused) {
  Bytes target;
  korvex::ogzip_stream out(target);
  out << "before" << std::flush;
  EXPECT_TRUE(out.good());
  const Bytes complete = target;
  EXPECT_EQ(Gunzip(complete), "before");

  // A block write reaches xsputn, which returns 0 because the driver is finished, so the stream
  // turns bad.
  out << "after";  // a block write
  EXPECT_TRUE(out.bad());
  out.clear();
  out.put('!');  // a character write
  EXPECT_TRUE(out.bad());
  out.clear();
  // sync returns 0 when the member has already ended, so the stream stays good.
  out << std::flush;  // flushing an ended member is no failure
  EXPECT_TRUE(out.good());
  EXPECT_EQ(target, complete);  // nothing appended, nothing lost silently
}

TEST(OgzipStream, AppendsAfterExistingBytes) {
  Bytes target = {'H', 'D', 'R'};
  {
    korvex::ogzip_stream out(target);
    out << "body";
  }
  ASSERT_GE(target.size(), 3u);
  EXPECT_EQ(std::string(target.begin(), target.begin() + 3), "HDR");
  EXPECT_EQ(Gunzip(target, 3), "body");
}

// A driver that records its chunks and may refuse one.
class Recorder : public korvex::zip::ZlibDeflate2 {
 public:
  std::vector<size_t> chunks;
  // The number of chunks accepted before each later one is refused; SIZE_MAX never refuses.
  size_t refuse_after = SIZE_MAX;

 protected:
  bool sink(const unsigned char* /*bytes*/, size_t count) override {
    if (chunks.size() >= refuse_after) return false;
    chunks.push_back(count);
    return true;
  }
};

TEST(ZlibDeflate2, HandsOverChunksOfAtMost4096Bytes) {
  Recorder d;
  const std::string text = MixedText(300000);
  ASSERT_TRUE(d.write(text.data(), text.size()));
  ASSERT_TRUE(d.finish());
  size_t sum = 0;
  for (size_t n : d.chunks) {
    EXPECT_LE(n, 4096u);
    EXPECT_GT(n, 0u);
    sum += n;
  }
  EXPECT_EQ(static_cast<int64_t>(sum), d.total());
  // More than two chunks show that the 4096-byte window was filled and emptied repeatedly.
  EXPECT_GT(d.chunks.size(), 2u);
  EXPECT_EQ(d.state(), korvex::zip::ZlibDeflate2::kFinished);
  // After finish both calls fail and total() stays at the sum.
  EXPECT_FALSE(d.write("x", 1));
  EXPECT_FALSE(d.finish());
  EXPECT_EQ(static_cast<int64_t>(sum), d.total());
}

TEST(ZlibDeflate2, RefusingSinkStopsTheDriver) {
  Recorder d;
  d.refuse_after = 0;
  // A zero-byte write skips the loop and succeeds without handing anything over.
  EXPECT_TRUE(d.write("", 0));
  // With refuse_after 0, the first chunk that finish hands over is already refused, so total()
  // stays 0.
  EXPECT_FALSE(d.finish());  // the header chunk is refused
  EXPECT_EQ(d.state(), korvex::zip::ZlibDeflate2::kSinkRefused);
  EXPECT_FALSE(d.write("x", 1));
  EXPECT_EQ(d.total(), 0);
}

}  // namespace
