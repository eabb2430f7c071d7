#include "Journalix/episode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/utf.h"

namespace journalix {
namespace {

using std::chrono::seconds;
using Clock = Episode::Clock;

const Clock::time_point t0{};

// What a step said: the failure's line, "end", or "" for nothing.
std::string Said(const std::optional<Episode::Line>& line) {
  if (!line) return "";
  return line->failure ? platform::Utf16ToUtf8(line->text) : "end";
}

// Each case a run of steps a second apart or more, with a spacing of a
// minute: a failure of a form ('F'; its line is "<form>@<second>"), a
// success ('S'), a look at the held line's turn ('D'), the stop's last word
// ('L'); what each says, and when the line held after it comes due.
TEST(Episode, SaysAFailureAndItsEndAtMostOnceASpacingAndHoldsNoUntruth) {
  struct Step {
    char op;
    int at;
    const char* form;  // 'F'
    const char* said;
    int due;  // -1: nothing held
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"each form once while it goes on, and its end once",
       {{'S', 0, "", "", -1},  // nothing failed: no end to say
        {'F', 1, "full", "full@1", -1},
        {'F', 2, "full", "", -1},
        {'F', 3, "read-only", "read-only@3", -1},
        {'F', 4, "full", "", -1},
        {'S', 5, "", "end", -1},
        {'S', 6, "", "", -1}}},
      {"back after the spacing: said again, each form again",
       {{'F', 0, "full", "full@0", -1},
        {'F', 1, "read-only", "read-only@1", -1},
        {'S', 10, "", "end", -1},
        {'F', 70, "read-only", "read-only@70", -1},
        {'F', 71, "full", "full@71", -1},
        {'S', 80, "", "end", -1}}},
      {"back within the spacing: held, and said in its latest words once due",
       {{'F', 0, "full", "full@0", -1},
        {'S', 5, "", "end", -1},
        {'F', 10, "full", "", 60},
        {'F', 30, "read-only", "", 60},
        {'D', 59, "", "", 60},
        {'D', 60, "", "read-only@30", -1},
        {'F', 61, "read-only", "", -1},
        {'F', 62, "full", "full@62", -1},  // another form since that line
        {'S', 63, "", "", 65},             // an end within the spacing: held
        {'D', 64, "", "", 65},
        {'D', 65, "", "end", -1}}},
      {"a held end dropped as the failure comes back",
       {{'F', 0, "full", "full@0", -1},
        {'S', 30, "", "end", -1},
        {'F', 60, "full", "full@60", -1},
        {'S', 70, "", "", 90},
        {'F', 80, "full", "", -1},  // the line on screen is true again
        {'D', 90, "", "", -1},
        {'S', 100, "", "end", -1}}},
      {"a held failure dropped as it ends before its turn",
       {{'F', 0, "full", "full@0", -1},
        {'S', 1, "", "end", -1},
        {'F', 2, "full", "", 60},
        {'S', 3, "", "", -1},  // nothing was said, nothing to take back
        {'D', 60, "", "", -1},
        {'F', 61, "full", "full@61", -1}}},
      {"a failure held past its turn is said as it goes on",
       {{'F', 0, "full", "full@0", -1},
        {'S', 1, "", "end", -1},
        {'F', 2, "full", "", 60},
        {'F', 65, "full", "full@65", -1}}},
      {"the stop says a held line whatever its turn",
       {{'F', 0, "full", "full@0", -1},
        {'S', 1, "", "end", -1},
        {'F', 2, "full", "", 60},
        {'L', 3, "", "full@2", -1},
        {'L', 4, "", "", -1},
        {'S', 5, "", "", 61},
        {'L', 6, "", "end", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Episode episode;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << step.op << " at " << step.at);
      const Clock::time_point now = t0 + seconds(step.at);
      std::string said;
      switch (step.op) {
        case 'F': {
          const std::u16string form = platform::Utf8ToUtf16(step.form);
          const std::u16string line = form + u"@" + platform::Utf8ToUtf16(std::to_string(step.at));
          if (episode.Fail(form, line, now)) said = platform::Utf16ToUtf8(line);
          break;
        }
        case 'S':
          said = episode.Succeed([] { return std::u16string(u"end"); }, now) ? "end" : "";
          break;
        case 'D':
          said = Said(episode.Due(now));
          break;
        case 'L':
          said = Said(episode.Last());
          break;
      }
      EXPECT_EQ(said, step.said);
      const std::optional<Clock::time_point> due = episode.due();
      EXPECT_EQ(due ? std::chrono::duration_cast<seconds>(*due - t0).count() : -1, step.due);
    }
  }
}

// A failure that comes and goes at random every second for minutes,
// looked at every second as its users do: at most one failure line and one
// end a minute, by turns, and once it settles the last line said is true.
TEST(Episode, AFailureThatComesAndGoesQuicklyIsSaidAtMostOnceAMinute) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    for (const bool ends_failing : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << ", settles " << (ends_failing ? "failing" : "well"));
      std::minstd_rand random(seed);
      Episode episode;
      std::vector<std::pair<int, bool>> said;  // second, a failure
      const auto step = [&](int at, bool fails) {
        const Clock::time_point now = t0 + seconds(at);
        if (fails) {
          if (episode.Fail(u"full", u"full", now)) said.emplace_back(at, true);
        } else if (episode.Succeed([] { return std::u16string(u"end"); }, now)) {
          said.emplace_back(at, false);
        }
        if (const auto line = episode.Due(now)) said.emplace_back(at, line->failure);
      };
      constexpr int kFlaps = 300;
      for (int at = 0; at < kFlaps; ++at) step(at, random() % 2 == 0);
      for (int at = kFlaps; at < kFlaps + 120; ++at) step(at, ends_failing);
      ASSERT_GE(said.size(), 4u);  // said again and again
      EXPECT_EQ(said.back().second, ends_failing);
      for (size_t i = 1; i < said.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i << " at " << said[i].first);
        EXPECT_NE(said[i].second, said[i - 1].second);
        if (i >= 2) {
          EXPECT_GE(said[i].first - said[i - 2].first, 60);
        }
      }
      EXPECT_FALSE(episode.due());
    }
  }
}

}  // namespace
}  // namespace journalix
