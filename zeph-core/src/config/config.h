// The user's settings record and its JSON forms.
//
// Every key absent from input takes the value of default_config(), except config_version,
// which reads as 0 (only the settings-file loader raises it to the current version).
// No range checks: any value is read, kept and written back unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/pick_strategy.h"
#include "json/codec.h"

namespace zeph_core::config {

inline constexpr std::uint32_t kCurrentConfigVersion = 2;

// "jpg", "jpeg", ..., "arw": the 17 extensions a scan takes by default.
std::vector<std::string> default_supported_extensions();

struct Config {
  float similarity_threshold = 0.85f;
  std::vector<std::string> exclude_folders;
  std::vector<std::string> supported_extensions = default_supported_extensions();
  bool auto_suggest_keep = true;
  float auto_mark_threshold = 0.95f;
  bool telemetry_enabled = false;
  bool telemetry_consent_shown = false;
  bool include_subfolders = true;
  std::optional<std::string> last_folder;
  std::string pick_strategy = "sharpness_combined";
  std::optional<std::uint64_t> max_workers;  // absent or 0: automatic
  std::string feedback_formspree_id;
  std::uint32_t keep_count = 1;
  // Share of each group kept, as a fraction (0.2 keeps the best fifth); 0 means off.
  float keep_ratio = 0.0f;
  std::uint32_t config_version = kCurrentConfigVersion;

  friend bool operator==(const Config&, const Config&) = default;
};

Config default_config();

// Reads one record from JSON text (object or positional array) followed by whitespace
// only. Errors carry their position (" at line L column C").
std::expected<Config, std::string> parse_config_json(std::string_view text);
// Reads one record from an already parsed value; errors carry no position.
std::expected<Config, std::string> config_from_value(const json::Value& value);

// The compact form (replies, scan results) and the pretty form (the settings file).
std::string config_to_json(const Config& config, json::Form form = json::Form::Compact);

PickStrategy strategy_from_config(const Config& config) noexcept;

// Field table of the record (declared order is the written key order).
Config config_absent_state();
constexpr auto json_record(json::Tag<Config>) {
  using json::defaulted;
  using json::optional;
  return json::record<Config>(
             "Config", 0, defaulted("similarity_threshold", &Config::similarity_threshold),
             defaulted("exclude_folders", &Config::exclude_folders),
             defaulted("supported_extensions", &Config::supported_extensions),
             defaulted("auto_suggest_keep", &Config::auto_suggest_keep),
             defaulted("auto_mark_threshold", &Config::auto_mark_threshold),
             defaulted("telemetry_enabled", &Config::telemetry_enabled),
             defaulted("telemetry_consent_shown", &Config::telemetry_consent_shown),
             defaulted("include_subfolders", &Config::include_subfolders),
             optional("last_folder", &Config::last_folder),
             defaulted("pick_strategy", &Config::pick_strategy),
             optional("max_workers", &Config::max_workers),
             defaulted("feedback_formspree_id", &Config::feedback_formspree_id),
             defaulted("keep_count", &Config::keep_count),
             defaulted("keep_ratio", &Config::keep_ratio),
             defaulted("config_version", &Config::config_version))
      .with_initial(&config_absent_state);
}

}  // namespace zeph_core::config
