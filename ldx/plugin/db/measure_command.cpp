/*
 * On destruction, writes the ticks elapsed since construction into the caller's variable.
 */
#include "ldx/plugin/db/measure_command.h"

#include "platform/ticks.h"

namespace ldx {

MeasureCommand::MeasureCommand(uint32_t* elapsed)
    : start_(platform::TickCount()), elapsed_(elapsed) {}

MeasureCommand::~MeasureCommand() { *elapsed_ = platform::TickCount() - start_; }

}  // namespace ldx
