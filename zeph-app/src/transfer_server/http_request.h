// One HTTP/1.1 request read from a byte stream with Boost.Beast's parser: the head (at most
// 8 KiB) at once, the body (sized or chunked) as the handler asks for it. The interim
// "100 Continue" goes out only when the handler opens the body, so checks of the head come
// first. A request released unanswered is answered with an empty 500.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_stream.h"
#include "transfer_server/reply.h"

namespace zeph_app::transfer_server {

inline constexpr std::size_t kMaxHeadBytes = 8 * 1024;

enum class HeadError {
  Closed,       // the peer sent nothing, or left before the head was complete
  TimedOut,     // the head was not complete by the deadline
  Malformed,    // not HTTP, or a head over the limit: answer 400
  Unsupported,  // a transfer coding other than "chunked", which is not decoded: answer 501
};

class HttpRequest {
 public:
  explicit HttpRequest(std::unique_ptr<platform::ByteStream> stream);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  std::expected<void, HeadError> read_head(platform::Deadline deadline);

  // Valid after read_head succeeded.
  std::string_view method() const;
  std::string_view target() const;  // as received: path and query
  // Headers in arrival order.
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The first header of that name, matched without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The declared body size; nothing for a chunked body.
  std::optional<std::uint64_t> content_length() const;
  // Whether Content-Encoding names a coding other than "identity" (the body is compressed).
  bool has_content_coding() const;

  // Sends "100 Continue" when the client asked for it and the body is still to come.
  void open_body();
  // Up to out.size() body bytes; 0 at the end of the body. A peer that leaves early or sends
  // a broken chunk is an error.
  std::expected<std::size_t, platform::StreamError> read_body(std::span<char> out,
                                                              platform::Deadline deadline);
  bool body_complete() const;

  // Sends the reply (once; later calls and send failures are ignored). A client that does
  // not take it within a few seconds loses it.
  void answer(const Reply& reply);
  bool answered() const noexcept { return answered_; }

  // Closes the connection, answering an empty 500 first when a request was read but not
  // answered. When the request was not read through, first drops what the client still
  // sends for a little while, so that it gets to read the reply. The destructor finishes.
  void finish();
  // Closes the connection at once (after the reply, if one was sent).
  void close_now();

 private:
  struct Parser;
  std::unique_ptr<platform::ByteStream> stream_;
  std::unique_ptr<Parser> parser_;
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  bool answered_ = false;
  bool finished_ = false;
  bool continue_sent_ = false;

  std::expected<std::size_t, platform::StreamError> fill(platform::Deadline deadline);
  void end(bool linger);
};

}  // namespace zeph_app::transfer_server
