// Standard Base64 (RFC 4648 alphabet, "=" padding), as used in data URLs.
#pragma once

#include <string>
#include <string_view>

namespace zeph_core::text {

std::string base64_encode(std::string_view bytes);

}  // namespace zeph_core::text
