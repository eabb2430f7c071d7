/*
 * Turns the one posted part of a request into a command that is ready to run. ParseCommandHead
 * checks the fixed 16-byte head and reads the command digit and the hexadecimal serial from it.
 * MakeCommand looks the digit up in a table of factories and builds that command. It then fills
 * the command's RunPrm with the option, the request, the digit, the serial and the payload range
 * that follows the head.
 */
#include "LdxFinchw/make_command.h"

#include <algorithm>
#include <iterator>

#include "LdxFinchw/c3_run.h"
#include "LdxFinchw/c4_run.h"
#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/c5/c5_run.h"
#include "LdxFinchw/simple_commands.h"

namespace LdxFinchw {
namespace {

template <class Command>
std::shared_ptr<RunBase> Make() {
  return std::make_shared<Command>();
}

struct CommandEntry {
  int command;
  std::shared_ptr<RunBase> (*make)();
};

// The commands by head digit; a digit of '1'-'6' without an entry is refused
// like one outside that range.
constexpr CommandEntry kCommands[] = {
    {1, &Make<C1Run>}, {2, &Make<C2Run>}, {3, &Make<C3Run>},
    {4, &Make<C4Run>}, {5, &Make<C5Run>}, {6, &Make<C6Run>},
};

constexpr size_t kHeadSize = 16;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CommandHead ParseCommandHead(const char* begin, const char* end) {
  using namespace error;
  // The length is checked first so that every fixed index below, up to begin[15], stays inside the
  // buffer.
  if (end - begin < static_cast<std::ptrdiff_t>(kHeadSize)) throw ldx::Exception(kHeadTooShort, 0);
  if ((begin[0] != 'C' && begin[0] != 'c') || begin[1] != '=') {
    throw ldx::Exception(kHeadNoCommandMark, 0);
  }
  if (begin[2] < '1' || begin[2] > '6') throw ldx::Exception(kHeadUnknownCommand, 0);
  if (begin[3] != ',' || (begin[4] != 'S' && begin[4] != 's') || begin[5] != '=') {
    throw ldx::Exception(kHeadNoSerialMark, 0);
  }
  CommandHead head;
  head.command = begin[2] - '0';
  // Reading stops at the first character that is not hexadecimal. For example "1F2G...." reads 1,
  // F and 2, stops at G and gives 0x1F2 = 498. The characters after the stop are not looked at.
  for (int i = 6; i < 14; ++i) {
    const int digit = HexValue(begin[i]);
    if (digit < 0) break;
    // Each digit shifts the value so far left by four bits, so at most eight digits fill exactly
    // the 32 bits of the serial.
    head.serial = head.serial << 4 | static_cast<uint32_t>(digit);
  }
  if (begin[14] != '\r' || begin[15] != '\n') throw ldx::Exception(kHeadNoLineEnd, 0);
  head.payload = begin + kHeadSize;
  return head;
}

std::shared_ptr<RunBase> MakeCommand(
    const std::shared_ptr<const ldx::PluginRunArgParser::RequestData>& request,
    const LdxFinchwPluginOption* option) {
  if (request == nullptr || request->parts.size() != 1) {
    throw ldx::Exception(error::kNotOnePart, 0);
  }
  const std::string& content = request->parts[0]->body;
  if (content.empty()) throw ldx::Exception(error::kEmptyPart, 0);
  const char* begin = content.data();
  const char* end = begin + content.size();
  const CommandHead head = ParseCommandHead(begin, end);

  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandEntry& e) { return e.command == head.command; });
  if (entry == std::end(kCommands)) throw ldx::Exception(error::kHeadUnknownCommand, 0);
  std::shared_ptr<RunBase> command = entry->make();
  command->runPrm.option = option;
  command->runPrm.request = request;
  command->runPrm.command = head.command;
  command->runPrm.serial = head.serial;
  command->runPrm.payloadBegin = head.payload;
  // The payload runs to the end of the part body; the head check guaranteed at least 16 bytes, so
  // payloadBegin never passes payloadEnd.
  command->runPrm.payloadEnd = end;
  command->runPrm.runTime = 0;
  return command;
}

}  // namespace LdxFinchw
