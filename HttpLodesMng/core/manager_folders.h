// Where the manager finds its program, its data and its registry values.
// Reads the environment; thread-safe while nobody changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lodesmng {

// The folder of the running program without a trailing "/"; "" when the
// program's path cannot be read.
std::string ProgramFolder();

// <Documents>/<first>, with "/<second>" appended when `second` is not empty.
// The Documents folder is created when missing. When it cannot be found or
// made, the program folder alone.
std::string GetDataFolder(std::string_view first, std::string_view second);

// <Documents>/Korvex Corp/HttpLodesSys: the data folder every manager part
// uses.
std::string DataFolder();

// The registry values of `program` ("HttpLodesMng" for the manager's own,
// "HttpLodes" for the host's switches) are lines "<name>=<decimal>" of the
// file ldx::RegistryFilePath(program), written 0600 with the other lines
// kept. True when written.
bool SetRegistryDword(std::string_view program, std::string_view name, uint32_t value);

// The value of `name`, or `fallback` when the file or the value cannot be
// read or is not a decimal number within 32 bits.
uint32_t GetRegistryDword(std::string_view program, std::string_view name, uint32_t fallback);

}  // namespace lodesmng
