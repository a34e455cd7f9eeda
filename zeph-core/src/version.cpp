/*
 * Exposes ZEPH_VERSION through a function, so callers need not include zeph_version.h.
 */
#include "version.h"

#include "zeph_version.h"

namespace zeph_core {

std::string_view version() noexcept { return ZEPH_VERSION; }

}  // namespace zeph_core
