// Row class of t_sendmail: one queued warning mail. The plug-ins insert rows
// of type 1 with status 0, send_count 0 and send_date 0 inside the transaction
// that stores the warnings; the manager's sender alone changes them
// afterwards. Every bound cell is required (set the empty copy lists
// explicitly).
//
// InsertSendmail::Exec writes one row by the INSERT pattern of insert_row.h
// (11 bound columns; codes of `kSendmailTable` in error_codes.h).
//
// Rows are plain values: copyable and movable, every cell unset after
// construction. Not thread-safe beyond that.
#pragma once

#include <sqlite3.h>

#include <tuple>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx {
namespace Database {

namespace t_sendmail {

struct Row {
  static constexpr TableCode kTable = kSendmailTable;

  IdColumn id{"id"};
  IntegerColumn type{"type"};
  TextColumn mail_from{"mail_from"};
  TextColumn mail_from_name{"mail_from_name"};
  TextColumn mail_to{"mail_to"};
  TextColumn mail_cc{"mail_cc"};
  TextColumn mail_bcc{"mail_bcc"};
  TextColumn subject{"subject"};
  TextColumn body{"body"};
  IntegerColumn status{"status"};
  IntegerColumn send_count{"send_count"};
  TimeColumn send_date{"send_date"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(id, type, mail_from, mail_from_name, mail_to, mail_cc, mail_bcc, subject, body,
                    status, send_count, send_date, created_at, updated_at);
  }
};

}  // namespace t_sendmail

// The INSERT of t_sendmail: binds type, mail_from, mail_from_name, mail_to,
// mail_cc, mail_bcc, subject, body, status, send_count, send_date at
// parameters 1 to 11. An unset bound cell throws before anything is stepped;
// the row's other cells are ignored.
struct InsertSendmail {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_sendmail::Row& row);
};

}  // namespace Database
}  // namespace ldx
