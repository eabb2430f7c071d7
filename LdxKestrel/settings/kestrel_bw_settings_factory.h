// KestrelBWSettingsFactory: builds a KestrelBWSettings from a sequence of
// Tcmd frames, either a posted settings body or the stored setting_bin blobs
// (system frames, then the registration frame).
//
// Calling order: clear(), doParse(body, length), build(items), then read
// getResult(). A build that fails keeps the previous result. A plain value,
// made on the caller's stack for one use; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "LdxKestrel/com/tcmd_frams_parser.h"
#include "LdxKestrel/settings/base_unit_settings.h"

class KestrelBWSettingsFactory : public TcmdFramsParser {
 public:
  // Drops the result.
  void clear() override { m_result.reset(); }
  // A new settings object that has read every item's frame in order; it
  // replaces the result only when every frame was read.
  // Throws what KestrelBWSettings::setFrame throws.
  void build(const std::vector<Item>& items) override;

  // clear, doParse and build over body[0, length): the body reader of the
  // request handlers. Throws what doParse and build throw.
  void read(const uint8_t* body, int32_t length);

  // Null before a successful build.
  const std::shared_ptr<KestrelBWSettings>& getResult() const { return m_result; }

 private:
  std::shared_ptr<KestrelBWSettings> m_result;
};
