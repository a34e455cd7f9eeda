// The pieces of a custom-scheme request address.
#pragma once

#include <string_view>

#include "thumb_protocol/handler.h"

namespace zeph_app::shell {

// "scheme://host/path?query#fragment" split into the image handler's request (path and query
// still percent-encoded, the fragment dropped).
thumb_protocol::ImageRequest split_request_uri(std::string_view uri);

}  // namespace zeph_app::shell
