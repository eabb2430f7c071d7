/*
 * Checks a posted recorded-data document against a fixed table of model layouts, and checks stored
 * channel blocks against each other. Each table entry lists the model codes that share one layout,
 * the allowed record types per channel and an optional extra rule. run finds the entry for the
 * document's model, then checks the unit fields, the channel count, each channel and the extra
 * rule, in that order. The first failing check decides the thrown code. CheckRecordChannels needs
 * consecutive channel numbers and fields equal to the first block's, and ties each interval
 * block's last time and byte size to its count.
 */
#include "LdxKestrel/rec/recorded_data_check.h"

#include <algorithm>
#include <functional>

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/moni/model_table.h"
#include "ldx/core/exception.h"

using korvex::file::qsz126::QszCh;
using korvex::file::qsz126::QszFile;

namespace {

// Every code is thrown with sub-code 0, so callers tell the checks apart only by the main code.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

using Rule = std::function<void(const QszFile&)>;

// countCode is thrown when the document's channel count differs from types.size(). types[k] lists
// the types allowed for channel k+1. rules runs only after every channel has passed, and may be
// empty.
struct Member {
  std::vector<int32_t> codes;
  int32_t countCode;
  std::vector<std::vector<int32_t>> types;
  Rule rules;
};

void ScaleEmpty(const QszFile& f, size_t k, int32_t code) {
  if (!f.channels[k].scale_expr.empty()) Fail(code);
}

// Blocks `others` agree with block 0 in count, unix_time and data_id, each
// rule with its first code.
void AgreeWithFirst(const QszFile& f, std::initializer_list<size_t> others, int32_t countCode,
                    int32_t timeCode, int32_t dataIdCode) {
  int32_t i = 0;
  for (size_t k : others) {
    // Entry i of `others` reports code+i. For example, with {1, 2} and countCode 502194, a count
    // mismatch on channel index 2 throws 502195. All counts are checked before any time or
    // data_id, so a later channel's count mismatch wins over an earlier channel's time mismatch.
    if (f.channels[k].count != f.channels[0].count) Fail(countCode + i);
    ++i;
  }
  i = 0;
  for (size_t k : others) {
    if (f.channels[k].unix_time != f.channels[0].unix_time) Fail(timeCode + i);
    ++i;
  }
  i = 0;
  for (size_t k : others) {
    if (f.channels[k].data_id != f.channels[0].data_id) Fail(dataIdCode + i);
    ++i;
  }
}

// Reads the first record's time as 8 little-endian bytes. When data is shorter than 8 bytes, only
// the bytes present are used.
uint64_t FirstTime(const QszCh& ch) {
  uint64_t t = 0;
  for (size_t b = 0; b < 8 && b < ch.data.size(); ++b) t |= static_cast<uint64_t>(ch.data[b]) << (8 * b);
  return t;
}

const std::vector<Member>& Members() {
  // Built once on first use. run takes the first entry whose codes contain the model.
  static const std::vector<Member> members = {
      {{64, 65, 92, 93}, 502130, {{13}}, [](const QszFile& f) { ScaleEmpty(f, 0, 502131); }},
      {{66, 94, 99, 259}, 502134, {{13}, {208, 209}},
       [](const QszFile& f) {
         ScaleEmpty(f, 0, 502135);
         ScaleEmpty(f, 1, 502136);
         AgreeWithFirst(f, {1}, 502137, 502138, 502139);
       }},
      {{265, 270}, 502140, {{13}}, [](const QszFile& f) { ScaleEmpty(f, 0, 502141); }},
      {{266, 271}, 502142, {{13}}, [](const QszFile& f) { ScaleEmpty(f, 0, 502143); }},
      {{267, 272}, 502144, {{129}}, nullptr},
      {{268, 273}, 502146, {{146}}, nullptr},
      {{269, 274}, 502150, {{77, 78}, {589, 590}},
       [](const QszFile& f) {
         // The total channel holds one time-stamped record. Its embedded time, its block's
         // unix_time and the pulse channel's last record time must all agree. Type 77 pairs with
         // 589, and 78 with 590.
         const QszCh& pulse = f.channels[0];
         const QszCh& total = f.channels[1];
         if (pulse.getLastDataTime() != total.unix_time) Fail(502151);
         if (total.count != 1) Fail(502152);
         if (pulse.type == 77 && total.type != 589) Fail(502153);
         if (pulse.type == 78 && total.type != 590) Fail(502154);
         // Guards FirstTime so a short block fails here instead of yielding a partial time.
         if (total.data.size() < 8) Fail(502155);
         if (FirstTime(total) != total.unix_time) Fail(502156);
       }},
      {{275}, 502158, {{154, 146}}, nullptr},
      {{96}, 502160, {{73}, {85}, {13}, {208, 209}, {329}, {341}},
       [](const QszFile& f) {
         // Channels 1 to 3 must match channel 0 in count, time and data_id (codes 502167-502169,
         // 502172-502174, 502178-502180). Channels 4 and 5 each hold one record at one shared time
         // no earlier than channel 0's start.
         for (size_t k = 0; k < 6; ++k) ScaleEmpty(f, k, 502161 + static_cast<int32_t>(k));
         for (size_t k = 1; k <= 3; ++k) {
           if (f.channels[k].count != f.channels[0].count) Fail(502166 + static_cast<int32_t>(k));
         }
         if (f.channels[4].count != 1) Fail(502170);
         if (f.channels[5].count != 1) Fail(502171);
         for (size_t k = 1; k <= 3; ++k) {
           if (f.channels[k].unix_time != f.channels[0].unix_time) {
             Fail(502171 + static_cast<int32_t>(k));
           }
         }
         if (f.channels[4].unix_time < f.channels[0].unix_time) Fail(502175);
         if (f.channels[5].unix_time < f.channels[0].unix_time) Fail(502176);
         if (f.channels[4].unix_time != f.channels[5].unix_time) Fail(502177);
         for (size_t k = 1; k <= 3; ++k) {
           if (f.channels[k].data_id != f.channels[0].data_id) {
             Fail(502177 + static_cast<int32_t>(k));
           }
         }
       }},
      {{98}, 502190, {{66}, {13}, {208, 209}},
       [](const QszFile& f) {
         for (size_t k = 0; k < 3; ++k) ScaleEmpty(f, k, 502191 + static_cast<int32_t>(k));
         AgreeWithFirst(f, {1, 2}, 502194, 502196, 502198);
       }},
  };
  return members;
}


}  // namespace

void RecordedDataCheck::run(const QszFile& file) {
  // Returns before the model lookup, so a sample or a document without records passes whatever its
  // model.
  if (file.isSampleOrEmpty()) return;
  const int32_t model = file.getModelCode();
  const auto& members = Members();
  const auto member = std::find_if(members.begin(), members.end(), [model](const Member& m) {
    return std::find(m.codes.begin(), m.codes.end(), model) != m.codes.end();
  });
  if (member == members.end()) Fail(502101);
  if (!SerialMatchesModel(file.getSerial(), model)) Fail(502106);
  if (file.channels.empty()) Fail(502107);
  // The first channel's number must lie in 1..250.
  if (file.channels[0].num < 1 || file.channels[0].num > 250) Fail(502108);
  checkSameUnit(file);
  // Unit-field mismatches between channels are reported before a wrong channel count.
  if (file.channels.size() != member->types.size()) Fail(member->countCode);
  for (size_t k = 0; k < member->types.size(); ++k) checkChannel(file, k, member->types[k]);
  // Channel count already equals types.size() here, so rules may index every listed channel.
  if (member->rules) member->rules(file);
}

void RecordedDataCheck::checkSameUnit(const QszFile& file) {
  const QszCh& first = file.channels[0];
  for (size_t k = 1; k < file.channels.size(); ++k) {
    const QszCh& ch = file.channels[k];
    if (ch.serial != first.serial) Fail(502110);
    if (ch.model != first.model) Fail(502111);
    if (ch.tag != first.tag) Fail(502112);
    if (ch.time_diff != first.time_diff) Fail(502114);
    if (ch.std_bias != first.std_bias) Fail(502115);
    if (ch.dst_bias != first.dst_bias) Fail(502116);
    if (ch.time_zone != first.time_zone) Fail(502117);
  }
}

// Requires channel number k+1 and a type from `allowed`. An interval is required only for untimed
// types.
const QszCh& RecordedDataCheck::checkChannel(const QszFile& file, size_t k,
                                             const std::vector<int32_t>& allowed) {
  if (k >= file.channels.size()) Fail(502120);
  if (allowed.empty()) Fail(502121);
  const QszCh& ch = file.channels[k];
  if (ch.num != static_cast<int32_t>(k) + 1) Fail(502122);
  if (std::find(allowed.begin(), allowed.end(), ch.type) == allowed.end()) Fail(502123);
  if (ch.unix_time == 0) Fail(502124);
  if (ch.interval < 1 && !IsTimedChannelType(ch.type)) Fail(502125);
  if (ch.count == 0) Fail(502126);
  // All types of one list have the width of the first.
  const int64_t size = RecordValueSize(allowed.front()) - (IsTimedChannelType(allowed.front()) ? 8 : 0) +
                       (IsTimedChannelType(ch.type) ? 8 : 0);
  if (static_cast<int64_t>(ch.data.size()) != size * ch.count) Fail(502127);
  return ch;
}

bool CheckRecordChannels(const std::vector<std::shared_ptr<ldx::Database::RecordCh>>& blocks) {
  for (size_t k = 0; k < blocks.size(); ++k) {
    // Numbering is checked before the empty test. An empty vector still returns true.
    if (blocks[k]->ch != static_cast<int32_t>(k) + 1) Fail(502500);
  }
  if (blocks.empty()) return true;
  const auto& a = *blocks.front();
  for (size_t k = 1; k < blocks.size(); ++k) {
    const auto& b = *blocks[k];
    if (b.serial != a.serial) Fail(502501);
    if (b.model != a.model) Fail(502502);
    if (b.logger_name != a.logger_name) Fail(502503);
    if (b.group_name != a.group_name) Fail(502504);
    if (b.rec_index_id != a.rec_index_id) Fail(502505);
    if (b.prior_rec_index_id != a.prior_rec_index_id) Fail(502506);
    if (b.division_reason_id != a.division_reason_id) Fail(502507);
    if (b.device_property_id != a.device_property_id) Fail(502508);
    if (b.time_diff != a.time_diff) Fail(502509);
    if (b.std_bias != a.std_bias) Fail(502510);
    if (b.dst_bias != a.dst_bias) Fail(502511);
    if (b.timezone != a.timezone) Fail(502512);
    // Only blocks with an interval must share interval, times, last id and count with the first
    // block. Blocks without one may hold different counts.
    if (b.interval > 0) {
      if (b.interval != a.interval) Fail(502513);
      if (b.first_data_time != a.first_data_time) Fail(502514);
      if (b.last_data_time != a.last_data_time) Fail(502515);
      if (b.last_data_id != a.last_data_id) Fail(502516);
      if (b.count != a.count) Fail(502517);
    }
  }
  for (const auto& block : blocks) {
    // For example, first time T, interval 60 and count 2 must give a last time of T+60.
    if (block->interval > 0 &&
        block->first_data_time + static_cast<int64_t>(block->interval) * (block->count - 1) !=
            block->last_data_time) {
      Fail(502520);
    }
    // Unlike checkChannel, this adds no 8 bytes for timed types. The size is RecordValueSize(type)
    // times count.
    if (static_cast<int64_t>(block->record.size()) !=
        static_cast<int64_t>(RecordValueSize(block->type)) * block->count) {
      Fail(502521);
    }
  }
  return true;
}
