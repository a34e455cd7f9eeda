/*
 * Routes one parsed request by method and raw target and answers it, or hands it on to be stored.
 * An upload has its token, content coding and declared size checked, in that order, before
 * store_upload runs, so a refusal here comes before the body is opened and without an interim "100
 * Continue". The file steps turn system calls into 0 or an errno value.
 */
#include "transfer_server/handler.h"

#include <cerrno>

#include <unistd.h>

#include <fmt/format.h>

#include "log/facade.h"
#include "platform/rename_no_replace.h"
#include "transfer_server/query.h"
#include "transfer_server/token.h"
#include "transfer_server/upload.h"
#include "transfer_server/upload_page.h"

namespace zeph_app::transfer_server {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::transfer_server";

// The query's "t" when it is not empty, else the first X-ZEPH-Token header, else "".
std::string_view offered_token(const HttpRequest& request) {
  if (auto t = query_value(request.target(), "t"); t && !t->empty()) return *t;
  return request.header("X-ZEPH-Token").value_or("");
}

std::optional<std::uint64_t> upload(HttpRequest& request, const UploadContext& ctx) {
  // The token comes first: a gzip upload without one gets 403, not 415.
  if (!tokens_match(offered_token(request), ctx.token)) {
    ZLOG_WARN("photo-transfer: token verification failed (upload rejected)");
    request.answer(text_reply(403, "403 Forbidden"));
    return std::nullopt;
  }
  // Compressed bytes are no photo, and no coding is undone here.
  if (request.has_content_coding()) {
    ZLOG_WARN("photo-transfer: content coding not supported (upload rejected)");
    request.answer(text_reply(415, "415"));
    return std::nullopt;
  }
  std::string name = "photo";
  // A missing or undecodable name, such as "a%zz.jpg", leaves "photo" and does not fail the
  // upload.
  if (auto raw = query_value(request.target(), "name"))
    if (auto decoded = decode_query_value(*raw)) name = std::move(*decoded);
  // A chunked body declares no length and passes here, so its size has to be counted as it
  // arrives. A length equal to the limit passes too.
  if (const auto declared = request.content_length();
      declared && *declared > ctx.limits.max_bytes) {
    ZLOG_WARN("photo-transfer: upload too large ({} bytes), rejected", *declared);
    request.answer(too_large_reply(ctx.limits));
    return std::nullopt;
  }
  return store_upload(request, ctx, name);
}

}  // namespace

int UploadFileSteps::sync_fd(int fd) noexcept {
  // EINTR means a signal cut the call short, not that the disk failed, so the sync is tried again.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int UploadFileSteps::rename_no_replace_at(int from_dir, const char* from, int to_dir,
                                          const char* to) noexcept {
  return platform::rename_no_replace(from_dir, from, to_dir, to);
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::uint64_t> handle_transfer_request(HttpRequest& request,
                                                     const UploadContext& ctx) {
  const std::string_view method = request.method();
  const std::string_view target = request.target();
  if (method == "GET") {
    if (target == "/" || target.starts_with("/?"))
      request.answer(text_reply(200, upload_page_html(), "text/html; charset=utf-8"));
    else
      request.answer(text_reply(404, "404"));
    return std::nullopt;
  }
  // A prefix match, so the query may follow directly; "/uploads" is let in as well.
  if (method == "POST" && target.starts_with("/upload")) return upload(request, ctx);
  request.answer(text_reply(405, "405"));
  return std::nullopt;
}

}  // namespace zeph_app::transfer_server
