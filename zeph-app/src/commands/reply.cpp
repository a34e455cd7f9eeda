#include "commands/reply.h"

namespace zeph_app::commands {

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Busy:
      return "busy";
    case ErrorKind::None:
      break;
  }
  return "";
}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept : sink_(std::move(other.sink_)) {
  other.sink_ = nullptr;
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    if (pending()) send(Answer{false, std::string(kNoReplyText)});
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (pending()) send(Answer{false, std::string(kNoReplyText)});
}

bool ReplyHandle::resolve(std::string value_json) {
  return send(Answer{true, std::move(value_json)});
}

bool ReplyHandle::reject(std::string error_text, ErrorKind kind) {
  return send(Answer{false, std::move(error_text), false, kind});
}

bool ReplyHandle::resolve_part(std::string value_part) {
  if (!sink_) return false;
  try {
    sink_(Answer{true, std::move(value_part), true});
  } catch (...) {
    // As for a whole answer: the part is dropped, and with it the value.
  }
  return true;
}

bool ReplyHandle::send(Answer answer) noexcept {
  if (!sink_) return false;
  AnswerSink sink = std::move(sink_);
  sink_ = nullptr;
  try {
    sink(std::move(answer));
  } catch (...) {
    // The page is gone or the shell could not queue it: the answer is dropped.
  }
  return true;
}

}  // namespace zeph_app::commands
