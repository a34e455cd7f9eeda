// Receiving one upload's body into the inbox: a part file made for this upload alone, then
// moved to its final name without replacing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "transfer_server/handler.h"
#include "transfer_server/http_request.h"

namespace zeph_app::transfer_server {

// "413 Payload Too Large (max {} bytes)".
Reply too_large_reply(const UploadLimits& limits);

// Stores the body under make_inbox_file_name(name, now, counter) and answers "OK {name}" only
// once the file and then the inbox folder are synced (file synced, renamed, folder synced); on
// a clash with another upload's file the counter moves on. Every failure removes the part
// file and is answered (500, or 413 past the limit). Returns the new count when stored.
std::optional<std::uint64_t> store_upload(HttpRequest& request, const UploadContext& ctx,
                                          std::string_view name);

}  // namespace zeph_app::transfer_server
