// The page a phone gets at "/": it sends the chosen photos one at a time, with progress.
#pragma once

#include <string_view>

namespace zeph_app::transfer_server {

// UTF-8 HTML with its script and styles inline.
std::string_view upload_page_html() noexcept;

}  // namespace zeph_app::transfer_server
