// Error state of reading records from an already parsed Value (no positions).
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace zeph_core::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", `string "x"`,
// "sequence", "map".
std::string describe_value(const Value& v);

class ValueReader {
 public:
  // Records the first error; returns false.
  bool fail(std::string message) {
    if (message_.empty()) message_ = std::move(message);
    return false;
  }
  // "invalid type: {found}, expected {expected}"; returns false.
  bool invalid_type(const Value& found, std::string_view expected);
  const std::string& error() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace zeph_core::json
