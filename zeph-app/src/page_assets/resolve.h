// Which asset answers a request of the page's own origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_assets/table.h"

namespace zeph_app::page_assets {

struct PageResponse {
  std::string path;  // the table key that answered
  std::string_view content_type;
  std::vector<std::uint8_t> body;
};

// "text/html", "text/javascript", "text/css", "image/svg+xml" by extension; other files
// "application/octet-stream".
std::string_view content_type_for(std::string_view path) noexcept;

// The request path (as sent, still percent-encoded, without query): one trailing "/" removed,
// percent-decoded, then looked up as "/<p>", "/<p>.html", "/<p>/index.html" and finally the
// entry page "/index.html"; an empty path is the entry page. A damaged entry counts as absent.
// None only when not even the entry page can be served.
std::optional<PageResponse> resolve_page_request(const AssetTable& table,
                                                 std::string_view request_path);

}  // namespace zeph_app::page_assets
