#pragma once

#include <string_view>

namespace zeph_core {

// The product version ("1.1.2"), from the build.
std::string_view version() noexcept;

}  // namespace zeph_core
