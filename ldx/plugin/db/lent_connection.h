// The connection the host lends the calling thread, for every plug-in: one
// place that tells a host without a database from one that could not open
// this thread's connection, so that no statement runs on a null connection.
#pragma once

#include <sqlite3.h>

#include "kxlodestar/plugin.h"

namespace ldx {
namespace Database {

// Throws ldx::Exception 1403 when there is no host or it lends no database
// (its start lines say why), DatabaseException 1403 when it has one but
// could not open a connection for this thread (the host's line "cannot open
// a connection to the database" says why). Never returns null.
sqlite3* LentConnection(KxLodestarPlugin::IHost* host);

}  // namespace Database
}  // namespace ldx
