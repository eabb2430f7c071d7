// One monitor-log record of the warning command: the device serial as
// number, the device name and the requester's address as the two short
// texts. A record nobody reads (no log monitor) is dropped: it is never a
// failure of the post. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "ldx/core/monitor_log.h"

inline void WriteC5Record(const std::u16string& message, uint32_t serial,
                          const std::u16string& name, const std::u16string& from, int32_t level) {
  (void)WriteMonitorLog(message.data(), static_cast<int>(message.size()),
                        static_cast<int32_t>(serial), name.data(), static_cast<int>(name.size()),
                        from.data(), static_cast<int>(from.size()), level);
}
