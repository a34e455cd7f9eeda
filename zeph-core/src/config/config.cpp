/*
 * Thin layer between the settings record and the generic JSON codec, whose field table in the
 * header does the reading and writing.
 */
#include "config/config.h"

namespace zeph_core::config {

std::vector<std::string> default_supported_extensions() {
  return {"jpg",  "jpeg", "png",   "gif", "bmp", "webp", "tiff", "tif", "heic",
          "heif", "avif", "avifs", "raw", "dng", "cr2",  "nef",  "arw"};
}

Config default_config() {
  return Config{};
}

Config config_absent_state() {
  Config c;
  // Config's own initialiser gives the current version, so it is cleared here; otherwise a record
  // without the key would pass as current.
  c.config_version = 0;
  return c;
}

std::expected<Config, std::string> parse_config_json(std::string_view text) {
  return json::from_json<Config>(text);
}

std::expected<Config, std::string> config_from_value(const json::Value& value) {
  return json::from_value<Config>(value);
}

std::string config_to_json(const Config& config, json::Form form) {
  return json::to_json(config, form);
}

PickStrategy strategy_from_config(const Config& config) noexcept {
  return strategy_from_id(config.pick_strategy);
}

}  // namespace zeph_core::config
