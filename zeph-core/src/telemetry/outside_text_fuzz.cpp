// Any bytes as a feed, a version text, a property value or a reply body: nothing crashes,
// an offered update always points at https, a redacted value is valid UTF-8 of at most 200
// characters, and a log-safe text holds no line break.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/utf8.h"
#include "telemetry/log_safe.h"
#include "telemetry/scrub.h"
#include "telemetry/update.h"

namespace {

namespace telemetry = zeph_core::telemetry;

const char* const kSeeds[] = {
    R"({"schema":1,"Tidewright":{"linux-standalone":{"version":"v2.0.0-rc.1",)"
    R"("url":"https://dl.example/t.deb","notes_url":"https://dl.example/n"}}})",
    R"({"Tidewright":{"linux-standalone":["1.2","https://x/y",null]}})",
    "failed /home/ann/My Photos/a.jpg: see ann@example.org \x01\n",
};

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += zeph_core::json::utf8_sequence_length(s, i);
  return n;
}

}  // namespace

extern "C" std::size_t zeph_fuzz_seed_count() {
  return sizeof kSeeds / sizeof kSeeds[0];
}
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(kSeeds[i]);
  *size = std::string_view(kSeeds[i]).size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto info = telemetry::parse_update_feed(text, "1.1.2", telemetry::kFeedChannelKey);
  if (info.update_available && (!info.url || !info.url->starts_with("https://"))) std::abort();
  if (info.notes_url && !info.notes_url->starts_with("https://")) std::abort();
  (void)telemetry::parse_version(text);

  const std::string redacted = telemetry::redact_value(text);
  if (!zeph_core::json::is_valid_utf8(redacted) || characters(redacted) > telemetry::kPropValueCap)
    std::abort();
  for (const std::string& safe : {telemetry::log_safe_text(text), telemetry::log_safe_quoted(text)})
    if (safe.find_first_of("\n\r") != std::string::npos) std::abort();
  return 0;
}
