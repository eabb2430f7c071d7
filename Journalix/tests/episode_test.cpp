#include "Journalix/episode.h"

#include <gtest/gtest.h>

namespace journalix {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A failure that comes and goes (a disk an archiver fills and frees by
// turns) is said once for each of its forms and its end once; only after a
// long good spell is it said again.
TEST(Episode, SaysEachFormOnceAndItsEndOnceUntilALongGoodSpell) {
  const Episode::Clock::time_point t0{};
  Episode episode;
  const struct {
    const char16_t* what;  // nullptr: a success
    Episode::Clock::duration at;
    bool said;
  } steps[] = {
      {nullptr, seconds(0), false},       // nothing failed: no end to say
      {u"full", seconds(1), true},        // the failure begins
      {u"full", seconds(2), false},       // and goes on
      {u"read-only", seconds(3), true},   // another form of it
      {nullptr, seconds(4), true},        // its end
      {u"full", seconds(5), false},       // back and forth: the same failure
      {nullptr, seconds(6), false},       // its end was said
      {u"read-only", minutes(5), false},  // not a long good spell yet
      {nullptr, minutes(6), false},
      {u"full", minutes(17), true},  // after ten good minutes: said again
      {nullptr, minutes(18), true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << (step.what ? "failure" : "success") << " at "
                                    << std::chrono::duration_cast<seconds>(step.at).count());
    const bool said = step.what != nullptr ? episode.Fail(step.what, t0 + step.at)
                                           : episode.Succeed(t0 + step.at);
    EXPECT_EQ(said, step.said);
  }
}

}  // namespace
}  // namespace journalix
