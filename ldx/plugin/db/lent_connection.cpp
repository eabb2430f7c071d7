/*
 * Fetches the SQLite handle that the host lends the calling thread. It throws ldx::Exception when
 * there is no host or no database, and DatabaseException when the database gives back a null
 * handle, so callers never get null.
 */
#include "ldx/plugin/db/lent_connection.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/options/error_codes.h"

namespace ldx {
namespace Database {

sqlite3* LentConnection(KxLodestarPlugin::IHost* host) {
  // A null host is handled the same way as a host that lends no database.
  KxLodestarPlugin::IDatabase* database = host != nullptr ? host->GetDatabase() : nullptr;
  if (database == nullptr) throw Exception(option_error::kNoHostForDatabase, 0);
  sqlite3* connection = database->GetHandle();
  if (connection == nullptr) {
    throw DatabaseException(option_error::kNoHostForDatabase,
                            u"the server could not open a connection to its database for this "
                            u"request (its line \"cannot open a connection to the database\" "
                            u"says why)");
  }
  return connection;
}

}  // namespace Database
}  // namespace ldx
