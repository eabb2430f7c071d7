/*
 * read clears the result, parses the body into items and builds; build wraps each item's byte
 * range as one frame of a new settings object.
 */
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"

void KestrelBWSettingsFactory::build(const std::vector<Item>& items) {
  auto settings = std::make_shared<KestrelBWSettings>();
  for (const Item& item : items) {
    settings->setFrame(item.name, BaseUnitSettings::Bytes(item.begin, item.end));
  }
  // Reached only if no setFrame threw, so within read a failure leaves the cleared, null result.
  m_result = std::move(settings);
}

void KestrelBWSettingsFactory::read(const uint8_t* body, int32_t length) {
  clear();
  const std::vector<Item> items = doParse(body, length);
  build(items);
}
