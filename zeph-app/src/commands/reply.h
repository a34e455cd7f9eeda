// The one reply of a command call. The shell makes a ReplyHandle around its delivery of the
// answer to the page; the dispatcher and the command then own it until they answer. It
// answers at most once: a second answer is refused, and a handle dropped without an answer
// rejects the call (kNoReplyText), so no call is ever left without a reply. A success value may
// go in parts (the first ones while the command still works on the last); the page gets them
// as one value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zeph_app::commands {

// What our own code decided a failure is, carried beside its text: the page branches on it,
// never on the text (docs/bridge.md, "Error kinds").
enum class ErrorKind : std::uint8_t {
  None,       // a failure like any other
  Cancelled,  // the work stopped because the user asked it to
  Busy,       // refused because a scan is running
};

// The kind's name on the wire: "cancelled", "busy"; "" for None.
std::string_view error_kind_name(ErrorKind kind) noexcept;

// How a call ended: ok with the value as JSON text, or not ok with the error text itself (the
// shell hands it to the page as a JSON string the page's promise rejects with) and its kind.
struct Answer {
  bool ok = false;
  std::string text;
  // An ok answer whose value goes on in the next answer of the same call.
  bool more = false;
  ErrorKind kind = ErrorKind::None;
};

// Delivers one answer; it may be called on any thread (a runtime thread for async commands).
using AnswerSink = std::move_only_function<void(Answer)>;

inline constexpr std::string_view kNoReplyText = "command ended without a reply";

class ReplyHandle {
 public:
  ReplyHandle() = default;  // answers nowhere
  explicit ReplyHandle(AnswerSink sink) : sink_(std::move(sink)) {}
  ReplyHandle(ReplyHandle&& other) noexcept;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  // An unanswered handle rejects with kNoReplyText.
  ~ReplyHandle();

  // False (and nothing sent) when the call was answered already.
  bool resolve(std::string value_json);
  bool reject(std::string error_text, ErrorKind kind = ErrorKind::None);
  // Sends the next part of a success value and leaves the call pending: resolve() sends the
  // last part (a reject() or a dropped handle after a part rejects the call all the same).
  bool resolve_part(std::string value_part);

  bool pending() const noexcept { return static_cast<bool>(sink_); }

 private:
  bool send(Answer answer) noexcept;
  AnswerSink sink_;
};

}  // namespace zeph_app::commands
