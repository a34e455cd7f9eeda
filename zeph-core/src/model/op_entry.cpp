/*
 * Builds job ids; the width in {:04x} is a minimum, not a limit.
 */
#include "model/op_entry.h"

#include <fmt/format.h>

namespace zeph_core::model {

std::string format_job_id(std::string_view kind, std::uint64_t start_ms, std::uint64_t seq) {
  return fmt::format("{}-{}-{:04x}", kind, start_ms, seq);
}

}  // namespace zeph_core::model
