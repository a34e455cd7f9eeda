/*
 * Runs outside bytes through one shared escaper under one cap; the two forms differ only in the
 * quotes and the flag.
 */
#include "telemetry/log_safe.h"

#include "log/text.h"

namespace zeph_core::telemetry {

std::string log_safe_text(std::string_view bytes) {
  std::string out;
  log::append_log_safe(out, bytes, false, kLogTextCap);
  return out;
}

std::string log_safe_quoted(std::string_view bytes) {
  std::string out = "\"";
  log::append_log_safe(out, bytes, true, kLogTextCap);
  out += '"';
  return out;
}

}  // namespace zeph_core::telemetry
