# Embedding of text files (SQL scripts) into a program at build time.
#
# lodestar_embed_texts(<output.cpp>
#                      NAMESPACE <namespace> FUNCTION <function>
#                      ENTRIES <number> <file> [<number> <file> ...])
#
# Generates <output.cpp> defining
#   std::optional<std::string_view> <namespace>::<function>(int number)
# that returns the bytes of the file listed under `number`, exactly as they
# are on disk, or std::nullopt for a number not listed. One file may stand
# under several numbers; it is then embedded once. Files are relative to the
# calling CMakeLists.txt. The output is rebuilt whenever a listed file
# changes; add it to the sources of a target. The declaring header is the
# caller's.

set(LODESTAR_EMBED_SQL_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(lodestar_embed_texts output)
    cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION" "ENTRIES" ${ARGN})
    list(LENGTH ARG_ENTRIES entry_count)
    math(EXPR odd "${entry_count} % 2")
    if(entry_count EQUAL 0 OR odd)
      message(FATAL_ERROR "lodestar_embed_texts: ENTRIES takes pairs of <number> <file>")
    endif()
    set(numbers "")
    set(files "")
    set(depends "")
    math(EXPR last "${entry_count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ARG_ENTRIES ${i} number)
      list(GET ARG_ENTRIES ${j} file)
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND numbers ${number})
      list(APPEND files ${file})
      list(APPEND depends ${file})
    endforeach()
    list(REMOVE_DUPLICATES depends)
    set(manifest "${output}.manifest")
    file(CONFIGURE OUTPUT ${manifest} CONTENT
"set(EMBED_NAMESPACE \"${ARG_NAMESPACE}\")
set(EMBED_FUNCTION \"${ARG_FUNCTION}\")
set(EMBED_NUMBERS \"${numbers}\")
set(EMBED_FILES \"${files}\")
set(EMBED_OUTPUT \"${output}\")
")
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DEMBED_MANIFEST=${manifest} -P ${LODESTAR_EMBED_SQL_SCRIPT}
      DEPENDS ${depends} ${manifest} ${LODESTAR_EMBED_SQL_SCRIPT}
      COMMENT "Embedding ${ARG_FUNCTION} texts"
      VERBATIM)
  endfunction()
  return()
endif()

# Script mode: write the source file described by EMBED_MANIFEST.
include(${EMBED_MANIFEST})
set(body "")
set(cases "")
set(seen "")
foreach(number file IN ZIP_LISTS EMBED_NUMBERS EMBED_FILES)
  list(FIND seen "${file}" index)
  if(index EQUAL -1)
    list(LENGTH seen index)
    list(APPEND seen "${file}")
    file(READ "${file}" hex HEX)
    # Every byte as a hex escape, 32 bytes to a line of adjacent literals.
    string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "\n$" "" escaped "${escaped}")
    string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
    string(APPEND body "// ${file}\nconstexpr char kText${index}[] =\n    \"${escaped}\";\n\n")
  endif()
  string(APPEND cases "    case ${number}:\n      return std::string_view(kText${index}, sizeof(kText${index}) - 1);\n")
endforeach()

file(WRITE "${EMBED_OUTPUT}"
"// Generated at build time from the files named below. Do not edit.
#include <optional>
#include <string_view>

namespace ${EMBED_NAMESPACE} {
namespace {

${body}}  // namespace

std::optional<std::string_view> ${EMBED_FUNCTION}(int number) {
  switch (number) {
${cases}    default:
      return std::nullopt;
  }
}

}  // namespace ${EMBED_NAMESPACE}
")
