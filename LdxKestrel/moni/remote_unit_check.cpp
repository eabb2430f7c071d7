/*
 * Checks one remote unit against the rules of its model before anything is stored.
 * RemoteUnitCheck::run takes the first CheckMembers entry whose code list holds the unit's model
 * code. It then tests the serial, unit number, rssi, repeater and channel count, runs checkChannel
 * on each channel against that entry's allowed types, and finally runs the entry's cross rule, if
 * it has one, which compares times and data numbers across channels. Every failure is an
 * ldx::Exception with the unit's num as sub-code, except 501440 for a model without an entry.
 */
#include "LdxKestrel/moni/remote_unit_check.h"

#include <algorithm>
#include <functional>

#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/moni/model_table.h"
#include "ldx/core/exception.h"

namespace {

// Every rule ends here; the sub-code carries the unit number wherever the caller passes one, else
// 0.
[[noreturn]] void Fail(int32_t code, int32_t subCode = 0) { throw ldx::Exception(code, subCode); }

using Types = std::vector<std::vector<int32_t>>;
using CrossRule = std::function<void(const MoniDataRemoteUnit&)>;

// One rule set: the model codes it covers, the allowed channel types indexed by channel position
// (so the vector's size is the required channel count) and an optional check across channels.
struct CheckMember {
  std::vector<int32_t> codes;
  Types types;  // allowed channel types, per channel
  CrossRule cross;
};

// Channels that must be present, then current times and data numbers that
// must equal channel `reference`'s: the codes of each rule in channel order.
void SameAs(const MoniDataRemoteUnit& u, size_t reference, std::vector<size_t> others,
            int32_t firstTimeCode, int32_t firstDataIdCode) {
  // All times are compared before any data number, so a unit wrong in both reports a time code;
  // the i-th listed channel maps to first code + i, e.g. others {1, 2} with 501483 give 501483 or
  // 501484.
  for (size_t i = 0; i < others.size(); ++i) {
    if (u.channels[others[i]]->current->unixTime != u.channels[reference]->current->unixTime) {
      Fail(firstTimeCode + static_cast<int32_t>(i), u.num);
    }
  }
  for (size_t i = 0; i < others.size(); ++i) {
    if (u.channels[others[i]]->record->dataId != u.channels[reference]->record->dataId) {
      Fail(firstDataIdCode + static_cast<int32_t>(i), u.num);
    }
  }
}

// Channel i missing or null fails with firstCode + i; the cross rules call this before they index
// channels.
void Present(const MoniDataRemoteUnit& u, size_t count, int32_t firstCode) {
  for (size_t i = 0; i < count; ++i) {
    if (i >= u.channels.size() || !u.channels[i]) Fail(firstCode + static_cast<int32_t>(i), u.num);
  }
}

// Built once on first use as a function-local static; run takes the first entry that lists a code,
// so a code listed twice would only ever see its earlier entry.
const std::vector<CheckMember>& CheckMembers() {
  static const std::vector<CheckMember> members = {
      {{64, 65, 92, 93}, {{13}}, nullptr},
      {{66, 94, 99, 259},
       {{13}, {208, 209}},
       [](const MoniDataRemoteUnit& u) {
         // The model has two channels, whose current time and data number must both equal channel
         // 1's (index 0).
         Present(u, 2, 501450);
         if (u.channels[1]->current->unixTime != u.channels[0]->current->unixTime) {
           Fail(501452, u.num);
         }
         if (u.channels[1]->record->dataId != u.channels[0]->record->dataId) Fail(501453, u.num);
       }},
      {{265, 270}, {{13}}, nullptr},
      {{266, 271}, {{13}}, nullptr},
      {{267, 272}, {{129}}, nullptr},
      {{268, 273}, {{146}}, nullptr},
      {{269, 274}, {{77, 78}, {333, 334}}, nullptr},
      {{275}, {{154}}, nullptr},
      {{96},
       {{73}, {85}, {13}, {208, 209}, {329}, {341}},
       [](const MoniDataRemoteUnit& u) {
         Present(u, 6, 501460);
         const auto time = [&u](size_t i) { return u.channels[i]->current->unixTime; };
         for (size_t i = 1; i <= 3; ++i) {
           if (time(i) != time(0)) Fail(501466 + static_cast<int32_t>(i - 1), u.num);
         }
         // Channels 2-4 must share channel 1's time exactly, while channel 5 may not precede
         // channel 1, channel 6 may not precede channel 2, and channels 5 and 6 must agree.
         if (time(4) < time(0)) Fail(501469, u.num);
         if (time(5) < time(1)) Fail(501470, u.num);
         if (time(4) != time(5)) Fail(501471, u.num);
         for (size_t i = 1; i <= 3; ++i) {
           if (u.channels[i]->record->dataId != u.channels[0]->record->dataId) {
             Fail(501472 + static_cast<int32_t>(i - 1), u.num);
           }
         }
       }},
      {{98},
       {{66}, {13}, {208, 209}},
       [](const MoniDataRemoteUnit& u) {
         Present(u, 3, 501480);
         SameAs(u, 0, {1, 2}, 501483, 501485);
       }},
  };
  return members;
}


}  // namespace

void RemoteUnitCheck::run(const MoniDataRemoteUnit& unit) {
  const auto& members = CheckMembers();
  // Linear search over every entry's code list; the table is small and fixed.
  const auto member = std::find_if(members.begin(), members.end(), [&unit](const CheckMember& m) {
    return std::find(m.codes.begin(), m.codes.end(), unit.modelCode) != m.codes.end();
  });
  if (member == members.end()) Fail(501440);
  const int32_t num = unit.num;
  if (!SerialMatchesModel(unit.serial, unit.modelCode)) Fail(501401, num);
  if (num < 1 || num > 250) Fail(501402, num);
  if (unit.rssi && (*unit.rssi < 0 || *unit.rssi > 5)) Fail(501403, num);
  if (unit.repeater && (*unit.repeater < 0 || *unit.repeater > 250)) Fail(501404, num);
  // The entry's type list fixes the channel count, so after this gate checkChannel and the cross
  // rule may index channels 0 to n-1.
  if (unit.channels.size() != member->types.size()) Fail(501405, num);
  for (size_t k = 0; k < member->types.size(); ++k) checkChannel(unit, k, member->types);
  if (member->cross) member->cross(unit);
}

void RemoteUnitCheck::checkChannel(const MoniDataRemoteUnit& unit, size_t k, const Types& allowed) {
  const int32_t num = unit.num;
  if (k >= unit.channels.size()) Fail(501410, num);
  const auto& ch = unit.channels[k];
  if (!ch) Fail(501411, num);
  // Channels must be numbered 1..n in vector order, e.g. index 0 holds num 1.
  if (ch->num != static_cast<int32_t>(k) + 1) Fail(501412, num);
  ch->check();
  const MoniDataCurrent& current = *ch->current;
  const MoniDataRecord& record = *ch->record;
  if (current.state > 5) Fail(501439, num);
  // States 1, 2 and 5 carry no recorded values: they must have count 0 and skip the type, time and
  // data-number checks.
  if (current.state == 1 || current.state == 2 || current.state == 5) {
    if (record.count != 0) Fail(501430, num);
    return;
  }
  const std::vector<int32_t>& types = allowed[k];
  if (std::find(types.begin(), types.end(), record.type) == types.end()) Fail(501420, num);
  // The last recorded point must fall on the current time: record time T, interval 600 and count 3
  // give T + 1200.
  const int64_t last =
      static_cast<int64_t>(record.count - 1) * record.interval + record.unixTime;
  if (last != static_cast<int64_t>(current.unixTime)) Fail(501421, num);
  if (record.dataId > 65535) Fail(501422, num);
  if (record.count < 1) Fail(501423, num);
}
