// The per-model check of a recorded-data document (RecordedDataCheck), run
// right after it is read, and the consistency check of stored channel
// blocks (CheckRecordChannels), run by the store when it loads and merges
// them. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "LdxKestrel/rec/qsz_file.h"
#include "ldx/plugin/db/record_ch.h"

struct RecordedDataCheck {
  // Nothing for a sample or a document without records. Throws
  // ldx::Exception 502101-502199 (sub-code 0).
  static void run(const korvex::file::qsz126::QszFile& file);
  static void checkSameUnit(const korvex::file::qsz126::QszFile& file);
  static const korvex::file::qsz126::QszCh& checkChannel(
      const korvex::file::qsz126::QszFile& file, size_t k, const std::vector<int32_t>& allowed);
};

// Throws ldx::Exception 502500-502521; true otherwise.
bool CheckRecordChannels(const std::vector<std::shared_ptr<ldx::Database::RecordCh>>& blocks);
