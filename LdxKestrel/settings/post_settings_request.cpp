/*
 * Implements the postSettings handler's two calls. ReadPostedSettings runs a local factory over
 * the body and hands back its result. UpdateSettingsDatabase checks both records, borrows the
 * host's connection and runs one SettingsUpdateDB over it.
 */
#include "LdxKestrel/settings/post_settings_request.h"

#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/options/error_codes.h"

std::shared_ptr<KestrelBWSettings> ReadPostedSettings(const PostSettingsRequest& request) {
  KestrelBWSettingsFactory factory;
  factory.read(request.body, request.length);
  // The factory ends on return, but the returned shared pointer keeps the settings alive.
  return factory.getResult();
}

void UpdateSettingsDatabase(const PostSettingsRequest& request,
                            const std::shared_ptr<SettingsBaseUnitInfo>& newInfo,
                            const std::shared_ptr<SettingsBaseUnitInfo>& oldInfo) {
  // Both records are checked before the connection is borrowed, so a missing record fails without
  // touching the database.
  if (!newInfo) throw ldx::Exception(korvex::settings::kUpdateNoNewInfo, 0);
  if (!oldInfo) throw ldx::Exception(korvex::settings::kUpdateNoOldInfo, 0);
  sqlite3* connection = ldx::Database::LentConnection(request.host);

  SettingsUpdateDB storage;
  storage.connection = connection;
  storage.cancel = request.stop;
  storage.receiveDate = request.startTime;
  storage.oldInfo = oldInfo;
  storage.newInfo = newInfo;
  storage.run();
}
