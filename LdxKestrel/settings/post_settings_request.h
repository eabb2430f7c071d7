// What the postSettings handler of the base-unit plug-in needs of its request
// to read a posted settings body and to store settings, and the two calls it
// makes: read the body into settings, and store new settings against the
// old ones.
//
// PostSettingsRequest borrows the request's members: the body bytes, the
// stop flag its watchdog sets when the deadline passes, the start time and
// the host that lends the database connection. All must outlive the call.
// The calls run on the request's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "LdxKestrel/settings/base_unit_settings.h"
#include "LdxKestrel/settings/settings_base_unit_info.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/database.h"

struct PostSettingsRequest {
  const uint8_t* body = nullptr;                    // the raw body, as received
  int32_t length = 0;                               // its length in bytes
  const ldx::Database::CancelFlag* stop = nullptr;  // the request's stop flag
  int64_t startTime = 0;                            // UTC seconds, when the request started
  KxLodestarPlugin::IHost* host = nullptr;          // null: no database
};

// The posted settings: a fresh factory reads the body. Throws what
// KestrelBWSettingsFactory::read throws (the frame-sequence and setFrame
// codes).
std::shared_ptr<KestrelBWSettings> ReadPostedSettings(const PostSettingsRequest& request);

// Stores newInfo against oldInfo in one transaction on the host's connection,
// with the request's stop flag and its start time as the receive date.
// Returns only after COMMIT.
// Throws ldx::Exception 503025 (no new record), 503026 (no old record), 1403
// (no host or no database), and what SettingsUpdateDB::run throws.
void UpdateSettingsDatabase(const PostSettingsRequest& request,
                            const std::shared_ptr<SettingsBaseUnitInfo>& newInfo,
                            const std::shared_ptr<SettingsBaseUnitInfo>& oldInfo);
