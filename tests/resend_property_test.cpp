// Devices resend what they think was lost: seeded random sequences of uploads
// for base-unit recorded data, monitoring data and network-logger uploads
// (C3), through the real host with the base-unit, network-logger and client
// API plug-ins. Each device posts windows of one series of samples (data
// number n at a fixed time step from n): new ones continuing the series,
// some overlapping what was sent, some after a gap, resends of an earlier
// window, late windows lying inside what was sent, and windows that reach
// back over newer blocks. Every upload is answered with success, every
// distinct sample is stored exactly once and none is lost, and the chart
// value API gives each sample once, in time order (current values as the
// chart reads them: not those stored after a newer one).
//
// Each seed drives devices of its own, so a failure names its seed.
#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LdxFinchw/tests/finchw_test_support.h"
#include "LdxKestrel/testing/log_state_bodies.h"
#include "tests/kestrel_server.h"

namespace system_test {
namespace {

using httplodes_test::MakeRequest;
using kestrel_testing::MoniDocument;
using kestrel_testing::MoniGroup;
using kestrel_testing::MoniRemote;
using kestrel_testing::MonitoringPost;
using kestrel_testing::QszDocument;
using kestrel_testing::Recorded;
using kestrel_testing::RecordedPost;
using kestrel_testing::RecordingSpec;
using kestrel_testing::Records;
using kestrel_testing::SettingsPost;
using kestrel_testing::SettingsSpec;
using settings_testing::PipitA;
using settings_testing::SerialOf;

constexpr uint32_t kT0 = 1765000000;
constexpr uint32_t kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34};
constexpr int kUploads = 24;  // per device and kind

enum Kind { kMonitoring, kRecorded, kLogger, kKinds };
constexpr const char* kKindNames[] = {"monitoring", "recorded", "logger"};
// Seconds between two samples of a kind's series.
constexpr int64_t kStep[] = {600, 60, 60};

uint32_t BaseSerial(int unit) { return SerialOf(44, 0x01 + static_cast<uint32_t>(unit)); }
uint32_t RemoteSerial(int unit) { return SerialOf(64, 0x21 + static_cast<uint32_t>(unit)); }
uint32_t LoggerSerial(int unit) { return 0x50180001 + static_cast<uint32_t>(unit); }
uint32_t SampleSerial(Kind kind, int unit) {
  return kind == kLogger ? LoggerSerial(unit) : RemoteSerial(unit);
}

struct Window {
  int first, last;  // data numbers
};

// The uploads of one device: windows of the series 1, 2, ... as a device
// that loses answers and sends late sends them.
std::vector<Window> Uploads(std::mt19937& random) {
  auto pick = [&random](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, std::max(lo, hi))(random);
  };
  std::vector<Window> out;
  int newest = 0;
  while (out.size() < static_cast<size_t>(kUploads)) {
    const int what = pick(0, 99);
    Window w{};
    if (newest == 0 || what < 30) {  // new samples, maybe repeating the newest few
      w.first = std::max(1, newest + 1 - pick(0, 3));
      w.last = newest + pick(1, 15);
    } else if (what < 45) {  // after a gap of samples not sent yet
      w.first = newest + pick(2, 12);
      w.last = w.first + pick(0, 10);
    } else if (what < 60) {  // a resend
      w = out[static_cast<size_t>(pick(0, static_cast<int>(out.size()) - 1))];
    } else if (what < 80) {  // late: inside what was sent, ending before the newest
      if (newest < 3) continue;
      w.first = pick(1, newest - 2);
      w.last = std::min(newest - 1, w.first + pick(0, 20));
    } else {  // from before newer samples over them to new ones
      w.first = pick(std::max(1, newest - 30), newest);
      w.last = newest + pick(1, 10);
    }
    newest = std::max(newest, w.last);
    out.push_back(w);
  }
  return out;
}

class ResendPropertyTest : public KestrelDataTest {
 protected:
  void SetUp() override {
    KestrelDataTest::SetUp();
    for (const char* module : {"Switchyard.so", "LdxFinchw.so", "LdxBrowser.so", "LdxComApi.so"}) {
      fs::copy_file(fs::path(BinDir()) / module, plugins_ / module);
    }
    extraSettings_ =
        "ChartValueApi-Limit=1000\nLdxFinchw-C3SaveDB=Yes\nLdxFinchw-C3SaveQsz=No\n"
        "LdxFinchw-C3QszSeparateSerial=No\n";
  }

  // The server with the base unit of every seed registered.
  void StartRegistered() {
    StartServer();
    for (size_t unit = 0; unit < std::size(kSeeds); ++unit) Register(static_cast<int>(unit));
  }

  // A base unit whose one remote unit records temperatures.
  void Register(int unit) {
    SettingsSpec spec = RecordingSpec();
    auto remote = PipitA(RemoteSerial(unit), "door" + std::to_string(unit));
    remote.edit = [](settings_testing::Bytes& b) { b[12] = 13; };
    spec.groups = {{"G1", {remote}}};
    KestrelRequest request = SettingsPost(spec, 3, 5);
    request.serial = BaseSerial(unit);
    const HttpResponse reply = Send(request);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The upload of `kind` for `unit` carrying samples w.first to w.last;
  // sample n has the value 100 + n (and 1000 + n on a logger's second
  // channel).
  static std::string Upload(Kind kind, int unit, Window w) {
    const int count = w.last - w.first + 1;
    if (kind == kLogger) {
      finchw_test::C3Doc document;
      document.serial = Serial(LoggerSerial(unit));
      document.name = "Room" + std::to_string(unit);
      document.first = kT0 + int64_t{w.first} * kStep[kind];
      document.interval = static_cast<int>(kStep[kind]);
      document.dataId = w.last;
      document.ch1.clear();
      document.ch2.clear();
      for (int n = w.first; n <= w.last; ++n) {
        document.ch1.push_back(static_cast<uint16_t>(100 + n));
        document.ch2.push_back(static_cast<uint16_t>(1000 + n));
      }
      return finchw_test::Request(
          "POST", finchw_test::Part(finchw_test::Content(3, LoggerSerial(unit)) + document.Xml()));
    }
    if (kind == kRecorded) {
      QszDocument document;
      document.channels = {Records(kT0 + static_cast<uint32_t>(w.first * kStep[kind]),
                                   static_cast<uint32_t>(w.last), static_cast<uint32_t>(count),
                                   static_cast<uint32_t>(kStep[kind]),
                                   static_cast<uint16_t>(100 + w.first))};
      document.channels[0].serial = RemoteSerial(unit);
      document.channels[0].name = "door" + std::to_string(unit);
      KestrelRequest request = RecordedPost(
          kestrel_testing::Replace(document.xml(), Serial(settings_testing::kBaseSerial),
                                   Serial(BaseSerial(unit))),
          3, 5);
      request.serial = BaseSerial(unit);
      return request.http();
    }
    return MonitoringUpload(unit, Recorded(kT0 + static_cast<uint32_t>(w.last * kStep[kind]),
                                           w.last, count, static_cast<int>(kStep[kind]),
                                           static_cast<uint16_t>(100 + w.first)));
  }

  // The monitoring post of `unit`'s remote unit carrying `channel`.
  static std::string MonitoringUpload(int unit, const kestrel_testing::MoniChannel& channel) {
    MoniRemote remote;
    remote.serial = RemoteSerial(unit);
    remote.channels = {channel};
    MoniDocument document;
    document.baseSerial = BaseSerial(unit);
    document.groups = {MoniGroup{1, "G1", {remote}}};
    KestrelRequest request = MonitoringPost(document, 3, 5);
    request.serial = BaseSerial(unit);
    return request.http();
  }

  static bool Acknowledged(Kind kind, const HttpResponse& reply) {
    return reply.status == 200 && (kind != kLogger || reply.body == "R=3,0\r\n");
  }

  // "n:value" of every stored sample of the device's channel, by data
  // number then time: monitoring rows, or the records of every block.
  std::vector<std::string> Stored(Kind kind, int unit, int ch) const {
    const std::string serial = "'" + Serial(SampleSerial(kind, unit)) + "'";
    std::vector<std::string> out;
    const std::string sql =
        kind == kMonitoring
            ? "SELECT c.data_id, c.first_data_time, 1, 0, x.data_raw FROM t_current c "
              "JOIN t_current_ch x ON x.device_id = c.device_id AND x.id = c.id "
              "JOIN t_device d ON d.id = c.device_id WHERE d.serial = " +
                  serial
            : "SELECT r.last_data_id, r.first_data_time, r.count, " + std::to_string(kStep[kind]) +
                  ", r.record FROM t_recdata r JOIN t_recdata_index i ON i.id = r.index_id "
                  "JOIN t_device d ON d.id = i.device_id WHERE d.serial = " +
                  serial + " AND r.ch = " + std::to_string(ch);
    EachRow(sql, [&](sqlite3_stmt* stmt) {
      const int lastId = sqlite3_column_int(stmt, 0);
      const int64_t first = sqlite3_column_int64(stmt, 1);
      const int count = sqlite3_column_int(stmt, 2);
      const int64_t step = sqlite3_column_int64(stmt, 3);
      if (kind == kMonitoring) {
        // The sample's time names its number; the row's data number must agree.
        const int64_t n = (first - kT0) / kStep[kind];
        out.push_back(std::to_string(n) + ":" + std::to_string(sqlite3_column_int(stmt, 4)) +
                      (n == lastId ? "" : " numbered " + std::to_string(lastId)));
        return;
      }
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 4));
      for (int k = 0; k < count; ++k) {
        const int64_t n = (first + k * step - kT0) / step;
        const int value = bytes[2 * k] | bytes[2 * k + 1] << 8;
        const int number = lastId - (count - 1) + k;
        out.push_back(std::to_string(n) + ":" + std::to_string(value) +
                      (n == number ? "" : " numbered " + std::to_string(number)));
      }
    });
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) != std::stoi(b) ? std::stoi(a) < std::stoi(b) : a < b;
    });
    return out;
  }

  // The sample times the chart value API gives for the device's channel,
  // page after page backwards, in answer order.
  std::vector<int64_t> Charted(Kind kind, int unit, int ch) {
    std::vector<int64_t> times;
    std::string last;
    for (int page = 0; page < 20; ++page) {
      const std::string body = R"({"serial":")" + Serial(SampleSerial(kind, unit)) +
                               R"(","limit":1000,"type":")" +
                               (kind == kMonitoring ? "current" : "record") + "\"" + last + "}";
      const HttpResponse reply =
          client_->Exchange(MakeRequest("POST", "/api/chart/value/?kxlo-api1", "", body));
      EXPECT_EQ(reply.status, 200) << reply.body;
      picojson::value answer;
      EXPECT_EQ(picojson::parse(answer, reply.body), "") << reply.body;
      if (!answer.is<picojson::object>() || !answer.get("result").is<picojson::object>()) break;
      std::vector<int64_t> pageTimes;
      for (const picojson::value& channel :
           answer.get("result").get("channels").get<picojson::array>()) {
        if (static_cast<int>(channel.get("chNumber").get<double>()) != ch) continue;
        for (const picojson::value& block : channel.get("blocks").get<picojson::array>()) {
          const auto first = static_cast<int64_t>(block.get("first").get<double>());
          const auto interval = static_cast<int64_t>(block.get("interval").get<double>());
          const picojson::array& data = block.get("data").get<picojson::array>();
          for (size_t i = 0; i < data.size(); ++i) {
            pageTimes.push_back(interval > 0 ? first + static_cast<int64_t>(i) * interval
                                             : static_cast<int64_t>(data[i].get(0).get<double>()));
          }
        }
      }
      if (pageTimes.empty()) break;
      // Pages go backwards: this page comes before what was read so far.
      times.insert(times.begin(), pageTimes.begin(), pageTimes.end());
      last = ",\"last\":" + std::to_string(pageTimes.front() - 1);
    }
    return times;
  }
};

TEST_F(ResendPropertyTest, EverySampleIsStoredOnceWhateverTheDevicesResend) {
  StartRegistered();

  for (size_t unit = 0; unit < std::size(kSeeds); ++unit) {
    const int u = static_cast<int>(unit);
    for (Kind kind : {kRecorded, kMonitoring, kLogger}) {
      SCOPED_TRACE("seed " + std::to_string(kSeeds[unit]) + ", " + kKindNames[kind]);
      std::mt19937 random(kSeeds[unit] * 3 + kind);
      std::set<int> sent;
      // The chart reads current values in the order they were stored and
      // leaves out one older than a value stored before it: a late sample
      // is stored (see Stored) but not charted.
      std::set<int> charted;
      std::string uploads;
      for (const Window& w : Uploads(random)) {
        uploads += " " + std::to_string(w.first) + "-" + std::to_string(w.last);
        const HttpResponse reply = client_->Exchange(Upload(kind, u, w));
        ASSERT_TRUE(Acknowledged(kind, reply))
            << "uploads" << uploads << ": " << reply.status << " " << reply.body;
        const int newest = sent.empty() ? 0 : *sent.rbegin();
        for (int n = w.first; n <= w.last; ++n) {
          if (kind != kMonitoring || (!sent.contains(n) && n > newest)) charted.insert(n);
          sent.insert(n);
        }
      }
      SCOPED_TRACE("uploads" + uploads);

      const std::vector<int> channels =
          kind == kLogger ? std::vector<int>{1, 2} : std::vector<int>{1};
      for (int ch : channels) {
        std::vector<std::string> expected;
        std::vector<int64_t> times;
        for (int n : sent) {
          expected.push_back(std::to_string(n) + ":" + std::to_string((ch == 2 ? 1000 : 100) + n));
        }
        for (int n : charted) times.push_back(kT0 + n * kStep[kind]);
        EXPECT_EQ(Stored(kind, u, ch), expected) << "channel " << ch;
        EXPECT_EQ(Charted(kind, u, ch), times) << "channel " << ch;
      }
    }
  }
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
}

// A unit whose clock was set back, or whose memory was reset, posts samples
// at times and numbers it used before with other content. Windows of the
// same seeded uploads, each posted `shift` steps earlier than the series'
// own times (the clock goes back now and then and stays back), some with
// the values or log events of a later generation (a reset unit measuring
// anew). Every distinct sample or log entry, by time, number and content, is
// stored exactly once, every post is answered with success, and the latest
// channel state is the newest stored sample.
class ChangedResendTest : public ResendPropertyTest {
 protected:
  struct Sample {
    int64_t time;
    int number;
    std::string content;
    auto operator<=>(const Sample&) const = default;
  };
  struct Post {
    Window window;
    int shift, generation;
  };

  static std::vector<Post> Posts(std::mt19937& random) {
    auto chance = [&random](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    std::vector<Post> out;
    int shift = 0;
    for (const Window& w : Uploads(random)) {
      if (chance(20)) shift += std::uniform_int_distribution<int>(1, 10)(random);
      out.push_back({w, shift, chance(25) ? std::uniform_int_distribution<int>(1, 3)(random) : 0});
    }
    return out;
  }

  static int64_t TimeOf(Kind kind, const Post& post, int n) {
    return kT0 + int64_t{n - post.shift} * kStep[kind];
  }
  static int ValueOf(const Post& post, int n) { return 100 + n + 1000 * post.generation; }
  static std::string EventOf(const Post& post, int n) {
    return "event " + std::to_string(n) + " of " + std::to_string(post.generation);
  }

  // The request of `post` and the samples it carries.
  std::string Request(bool logs, int unit, const Post& post, std::set<Sample>& carried) const {
    const Window& w = post.window;
    if (logs) {
      std::vector<kestrel_testing::LogRecord> records;
      for (int n = w.first; n <= w.last; ++n) {
        const auto time = static_cast<uint32_t>(TimeOf(kRecorded, post, n));
        records.push_back({static_cast<uint16_t>(n), time, time + 32400, EventOf(post, n)});
        carried.insert({time, n, "1 " + EventOf(post, n)});
      }
      KestrelRequest request;
      request.type = "postLogs";
      request.counters(3, 5);
      request.serial = BaseSerial(unit);
      const auto body = kestrel_testing::ElogsFrame(records);
      request.body.assign(body.begin(), body.end());
      return request.http();
    }
    for (int n = w.first; n <= w.last; ++n) {
      carried.insert({TimeOf(kMonitoring, post, n), n, std::to_string(ValueOf(post, n))});
    }
    return MonitoringUpload(
        unit, Recorded(static_cast<uint32_t>(TimeOf(kMonitoring, post, w.last)), w.last,
                       w.last - w.first + 1, static_cast<int>(kStep[kMonitoring]),
                       static_cast<uint16_t>(ValueOf(post, w.first))));
  }

  // Every stored sample of the unit (monitoring) or entry of its base unit
  // (logs), as many times as it is stored.
  std::vector<Sample> Stored(bool logs, int unit) const {
    const std::string sql =
        logs ? "SELECT l.log_utc, l.serial, l.category || ' ' || l.body FROM t_kestrelb_log l "
               "JOIN t_device d ON d.id = l.device_id WHERE d.serial = '" +
                   Serial(BaseSerial(unit)) + "'"
             : "SELECT c.first_data_time, c.data_id, x.data_raw FROM t_current c "
               "JOIN t_current_ch x ON x.device_id = c.device_id AND x.id = c.id "
               "JOIN t_device d ON d.id = c.device_id WHERE d.serial = '" +
                   Serial(RemoteSerial(unit)) + "'";
    std::vector<Sample> out;
    EachRow(sql, [&out](sqlite3_stmt* stmt) {
      out.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1),
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))});
    });
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ChangedResendTest, EveryDistinctSampleAndEntryIsStoredOnceAndTheLatestStateIsTheNewest) {
  StartRegistered();

  for (size_t unit = 0; unit < std::size(kSeeds); ++unit) {
    const int u = static_cast<int>(unit);
    for (const bool logs : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(kSeeds[unit]) + (logs ? ", logs" : ", monitoring"));
      std::mt19937 random(kSeeds[unit] * 7 + (logs ? 1 : 0));
      std::set<Sample> carried;
      // The latest state holds the first value posted at the newest time:
      // one posted at that time later is not newer.
      std::optional<Sample> newest;
      std::string posts;
      for (const Post& post : Posts(random)) {
        posts += " " + std::to_string(post.window.first) + "-" + std::to_string(post.window.last) +
                 "@" + std::to_string(post.shift) + "/" + std::to_string(post.generation);
        std::set<Sample> mine;
        const HttpResponse reply = client_->Exchange(Request(logs, u, post, mine));
        ASSERT_EQ(reply.status, 200) << "posts" << posts << ": " << reply.body;
        for (const Sample& s : mine) {
          if (!newest || s.time > newest->time) newest = s;
        }
        carried.insert(mine.begin(), mine.end());
      }
      SCOPED_TRACE("posts" + posts);
      EXPECT_EQ(Stored(logs, u), std::vector<Sample>(carried.begin(), carried.end()));
      if (!logs) {
        EXPECT_EQ(Dump("SELECT l.current_last_data_time, l.current_data_raw, "
                       "l.current_data_state_time FROM t_latest_device_info_ch l "
                       "JOIN t_device d ON d.id = l.device_id WHERE d.serial = '" +
                       Serial(RemoteSerial(u)) + "'"),
                  std::to_string(newest->time) + " " + newest->content + " " +
                      std::to_string(newest->time) + "\n");
      }
    }
  }
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
}

// Devices whose clocks go back and that resend windows with changed values:
// seeded random uploads of base-unit recorded data and network-logger
// uploads (C3). A device numbers its samples 1, 2, ... and stamps sample
// number m at the time place m - offset, where the offset grows when its
// clock is set back, so that new samples come at times already stored; a
// sample's values name its number, so a sample at a stored time is new data.
// Uploads: new windows, resends of earlier windows as they were, resends
// with one value changed, late windows. Every distinct sample (time place
// and values) is stored exactly once, every upload is answered with
// success, and the latest state shows the newest stored time with the
// values of the first sample stored there.
struct Sample {
  int place;           // time kT0 + step x place
  int number;          // data number
  uint16_t v1, v2;     // the channels' values
};

std::vector<std::vector<Sample>> ChangingUploads(std::mt19937& random) {
  auto pick = [&random](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, std::max(lo, hi))(random);
  };
  std::vector<std::vector<Sample>> out;
  int next = 1, offset = 0;
  const auto made = [&](int number) {
    return Sample{number - offset, number, static_cast<uint16_t>(100 + number),
                  static_cast<uint16_t>(20000 + number)};
  };
  while (out.size() < static_cast<size_t>(kUploads)) {
    const int what = pick(0, 99);
    std::vector<Sample> w;
    if (out.empty() || what < 35) {  // new samples
      for (int n = 0, count = pick(1, 12); n < count; ++n) w.push_back(made(next++));
    } else if (what < 45) {  // the clock set back, then new samples
      offset += pick(1, 30);
      for (int n = 0, count = pick(5, 30); n < count; ++n) w.push_back(made(next++));
    } else if (what < 65) {  // a resend as it was
      w = out[static_cast<size_t>(pick(0, static_cast<int>(out.size()) - 1))];
    } else if (what < 85) {  // a resend with one sample's value changed
      w = out[static_cast<size_t>(pick(0, static_cast<int>(out.size()) - 1))];
      Sample& s = w[static_cast<size_t>(pick(0, static_cast<int>(w.size()) - 1))];
      if (pick(0, 1) == 0) {
        s.v1 = static_cast<uint16_t>(s.v1 + 30000);
      } else {
        s.v2 = static_cast<uint16_t>(s.v2 + 30000);
      }
    } else {  // late: the tail of an earlier window
      w = out[static_cast<size_t>(pick(0, static_cast<int>(out.size()) - 1))];
      w.erase(w.begin(), w.begin() + pick(0, static_cast<int>(w.size()) - 1));
    }
    out.push_back(std::move(w));
  }
  return out;
}

class ChangedResendPropertyTest : public ResendPropertyTest {
 protected:
  // One upload of consecutive samples (ascending numbers and places).
  static std::string Upload(Kind kind, int unit, const std::vector<Sample>& w) {
    const Sample& first = w.front();
    if (kind == kLogger) {
      finchw_test::C3Doc document;
      document.serial = Serial(LoggerSerial(unit));
      document.name = "Room" + std::to_string(unit);
      document.first = kT0 + int64_t{first.place} * kStep[kind];
      document.interval = static_cast<int>(kStep[kind]);
      document.dataId = w.back().number;
      document.ch1.clear();
      document.ch2.clear();
      for (const Sample& s : w) {
        document.ch1.push_back(s.v1);
        document.ch2.push_back(s.v2);
      }
      return finchw_test::Request(
          "POST", finchw_test::Part(finchw_test::Content(3, LoggerSerial(unit)) + document.Xml()));
    }
    QszDocument document;
    document.channels = {Records(kT0 + static_cast<uint32_t>(first.place * kStep[kind]),
                                 static_cast<uint32_t>(w.back().number),
                                 static_cast<uint32_t>(w.size()),
                                 static_cast<uint32_t>(kStep[kind]))};
    document.channels[0].data.clear();
    for (const Sample& s : w) {
      document.channels[0].data.push_back(static_cast<uint8_t>(s.v1));
      document.channels[0].data.push_back(static_cast<uint8_t>(s.v1 >> 8));
    }
    document.channels[0].serial = RemoteSerial(unit);
    document.channels[0].name = "door" + std::to_string(unit);
    KestrelRequest request = RecordedPost(
        kestrel_testing::Replace(document.xml(), Serial(settings_testing::kBaseSerial),
                                 Serial(BaseSerial(unit))),
        3, 5);
    request.serial = BaseSerial(unit);
    return request.http();
  }

  // Every stored sample of the device, "place:v1" or "place:v1/v2" (a
  // logger's two channels of one block side by side), sorted.
  std::vector<std::string> StoredSamples(Kind kind, int unit) const {
    std::vector<std::string> out;
    const std::string sql =
        "SELECT r.first_data_time, r.count, r.record, r2.record FROM t_recdata r "
        "JOIN t_recdata_index i ON i.id = r.index_id JOIN t_device d ON d.id = i.device_id "
        "LEFT JOIN t_recdata r2 ON r2.index_id = r.index_id AND r2.ch = 2 "
        "WHERE r.ch = 1 AND d.serial = '" + Serial(SampleSerial(kind, unit)) + "'";
    EachRow(sql, [&](sqlite3_stmt* stmt) {
      const auto value = [stmt](int column, int k) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
        return bytes[2 * k] | bytes[2 * k + 1] << 8;
      };
      const int64_t first = sqlite3_column_int64(stmt, 0);
      const int count = sqlite3_column_int(stmt, 1);
      for (int k = 0; k < count; ++k) {
        std::string sample = std::to_string((first - kT0) / kStep[kind] + k) + ":" +
                             std::to_string(value(2, k));
        if (kind == kLogger) sample += "/" + std::to_string(value(3, k));
        out.push_back(sample);
      }
    });
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ChangedResendPropertyTest, EveryDistinctSampleIsStoredOnceAndTheLatestStateOnlyMovesForward) {
  StartServer();
  for (size_t unit = 0; unit < std::size(kSeeds); ++unit) Register(static_cast<int>(unit));

  for (size_t unit = 0; unit < std::size(kSeeds); ++unit) {
    const int u = static_cast<int>(unit);
    for (Kind kind : {kRecorded, kLogger}) {
      SCOPED_TRACE("seed " + std::to_string(kSeeds[unit]) + ", " + kKindNames[kind]);
      std::mt19937 random(kSeeds[unit] * 7 + kind);
      std::set<std::string> expected;
      std::pair<int, std::string> latest{-1000000, ""};  // place, values
      std::string uploads;
      for (const std::vector<Sample>& w : ChangingUploads(random)) {
        uploads += " " + std::to_string(w.front().number) + "@" + std::to_string(w.front().place) +
                   "+" + std::to_string(w.size());
        const HttpResponse reply = client_->Exchange(Upload(kind, u, w));
        ASSERT_TRUE(Acknowledged(kind, reply))
            << "uploads" << uploads << ": " << reply.status << " " << reply.body;
        for (const Sample& s : w) {
          expected.insert(std::to_string(s.place) + ":" + std::to_string(s.v1) +
                          (kind == kLogger ? "/" + std::to_string(s.v2) : ""));
        }
        const Sample& last = w.back();
        if (last.place > latest.first) {
          latest = {last.place, std::to_string(last.v1) +
                                    (kind == kLogger ? "/" + std::to_string(last.v2) : "")};
        }
      }
      SCOPED_TRACE("uploads" + uploads);
      std::vector<std::string> sorted(expected.begin(), expected.end());
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(StoredSamples(kind, u), sorted);

      std::string values;
      int64_t time = 0;
      EachRow("SELECT c.rec_last_data_time, c.rec_data_raw FROM t_latest_device_info_ch c "
              "JOIN t_device d ON d.id = c.device_id WHERE d.serial = '" +
                  Serial(SampleSerial(kind, u)) + "' ORDER BY c.ch",
              [&](sqlite3_stmt* stmt) {
                time = sqlite3_column_int64(stmt, 0);
                values +=
                    (values.empty() ? "" : "/") + std::to_string(sqlite3_column_int(stmt, 1));
              });
      EXPECT_EQ(time, kT0 + int64_t{latest.first} * kStep[kind]);
      EXPECT_EQ(values, latest.second);
    }
  }
  EXPECT_EQ(server_->Terminate(), 0) << server_->Stderr();
}

}  // namespace
}  // namespace system_test
