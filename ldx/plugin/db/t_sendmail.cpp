/*
 * Writes one t_sendmail row: an outgoing message with its sender, recipients, subject, body and
 * send status. Eleven cells are bound in column order, while SQLite sets created_at and
 * updated_at.
 */
#include "ldx/plugin/db/t_sendmail.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kSql =
    "INSERT into t_sendmail(type, mail_from, mail_from_name, mail_to, mail_cc, mail_bcc, "
    "subject, body, status, send_count, send_date, created_at, "
    "updated_at)VALUES(?,?,?,?,?,?,?,?,?,?,?,strftime('%s', CURRENT_TIMESTAMP), strftime('%s', "
    "CURRENT_TIMESTAMP));";

}  // namespace

void InsertSendmail::Exec(sqlite3* db, const CancelFlag* cancel, const t_sendmail::Row& row) {
  // The arguments follow kSql's column list one for one, with type as parameter 1 and send_date as
  // parameter 11.
  InsertRow(db, cancel, kSql, t_sendmail::Row::kTable, row.type, row.mail_from, row.mail_from_name,
            row.mail_to, row.mail_cc, row.mail_bcc, row.subject, row.body, row.status,
            row.send_count, row.send_date);
}

}  // namespace Database
}  // namespace ldx
