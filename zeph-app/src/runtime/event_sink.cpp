/*
 * Joins an event's number and its tail into one JSON text; the tail has to supply everything after
 * the number, closing brace included.
 */
#include "runtime/event_sink.h"

#include <fmt/format.h>

namespace zeph_app::runtime {

void append_numbered_payload(std::string& out, std::uint64_t seq, std::string_view tail) {
  fmt::format_to(std::back_inserter(out), "{{\"seq\":{}", seq);
  out.append(tail);
}

std::string numbered_payload(std::uint64_t seq, std::string_view tail) {
  std::string out;
  // The prefix is 7 characters and the number at most 20 digits, so 28 extra leaves no need to
  // reallocate.
  out.reserve(tail.size() + 28);
  append_numbered_payload(out, seq, tail);
  return out;
}

}  // namespace zeph_app::runtime
