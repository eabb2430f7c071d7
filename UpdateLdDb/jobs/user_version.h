// Reading and writing the schema version that SQLite keeps in the database
// header ("PRAGMA user_version"). Stateless; the connection is used by the
// calling thread only.
#pragma once

#include <sqlite3.h>

namespace ldx {
namespace Database {

// The stored schema version; 0 when the pragma gives no row. Throws
// ldx::DatabaseException 1205 ("SQL-<rc> : <message>") when it cannot be read.
// REQUIRES: db is an open connection.
int GetUserVersion(sqlite3* db);

// Stores `version` as the schema version, inside the caller's transaction if
// one is open. Throws ldx::DatabaseException 1204 when it cannot be stored.
// REQUIRES: db is an open connection.
void SetUserVersion(sqlite3* db, int version);

}  // namespace Database
}  // namespace ldx
