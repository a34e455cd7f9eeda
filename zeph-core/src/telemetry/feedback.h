// Crash feedback: the user's comment on a crash, posted as a "user_report" item of a
// crash-report envelope tied to the crash's event id.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_core::telemetry {

struct UserFeedback {
  std::string event_id;  // used as given, never checked
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::string comments;
};

// Where the feedback goes, from the DSN: the scheme ("https://", else "http://") and
// everything up to the last "@" dropped, then host = the text before the first "/" and
// project = the first path segment. Nothing when no "/" follows the host; an empty host is
// kept.
struct FeedbackTarget {
  std::string host;
  std::string project;

  bool operator==(const FeedbackTarget&) const = default;
};
std::optional<FeedbackTarget> feedback_target(std::string_view dsn);

// "https://{host}/api/{project}/envelope/", https also for a DSN that said http.
std::string feedback_url(const FeedbackTarget& target);

// The request body: three compact JSON lines with byte-sorted keys, each ended by "\n":
// {dsn, event_id, sdk, sent_at}, {length, type "user_report"} where length is the byte
// length of the third line, and {comments, email, event_id, name} (absent texts as "").
std::string feedback_envelope(std::string_view dsn, const UserFeedback& feedback,
                              std::chrono::system_clock::time_point now);

}  // namespace zeph_core::telemetry
