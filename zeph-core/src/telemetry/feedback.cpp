#include "telemetry/feedback.h"

#include <fmt/format.h>

#include "dates/dates.h"
#include "json/value.h"
#include "telemetry/crash_client.h"

namespace zeph_core::telemetry {
namespace {

std::string sorted_line(const json::Value& v) {
  return json::to_json_text(v, json::Form::Compact, /*sort_keys=*/true);
}

}  // namespace

std::optional<FeedbackTarget> feedback_target(std::string_view dsn) {
  std::string_view rest = dsn;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view path = rest.substr(slash + 1);
  return FeedbackTarget{std::string(rest.substr(0, slash)),
                        std::string(path.substr(0, path.find('/')))};
}

std::string feedback_url(const FeedbackTarget& target) {
  return fmt::format("https://{}/api/{}/envelope/", target.host, target.project);
}

std::string feedback_envelope(std::string_view dsn, const UserFeedback& feedback,
                              std::chrono::system_clock::time_point now) {
  json::Value payload = json::Value::object();
  payload.set("comments", feedback.comments)
      .set("email", feedback.email.value_or(""))
      .set("event_id", feedback.event_id)
      .set("name", feedback.name.value_or(""));
  const std::string payload_line = sorted_line(payload);

  json::Value header = json::Value::object();
  header.set("dsn", dsn)
      .set("event_id", feedback.event_id)
      .set("sdk", crash_sdk())
      .set("sent_at", dates::iso_utc_at(now));
  json::Value item = json::Value::object();
  item.set("length", payload_line.size()).set("type", "user_report");
  return fmt::format("{}\n{}\n{}\n", sorted_line(header), sorted_line(item), payload_line);
}

}  // namespace zeph_core::telemetry
