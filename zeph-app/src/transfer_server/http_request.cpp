#include "transfer_server/http_request.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

// Boost 1.74's chunk parser asserts that a last chunk it re-reads after "need more" is at least
// five bytes long, which a first-and-last chunk arriving a byte at a time ("0\r\n" then "\r")
// is not; the parsing itself is right. Assertions stay off for the parser in this file only.
#define BOOST_DISABLE_ASSERTS
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace zeph_app::transfer_server {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kInputBytes = 64 * 1024;
// Time a client gets to take a reply, and to finish sending a body it no longer needs to.
constexpr auto kWriteTime = std::chrono::seconds(10);
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024 * 1024;

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Whether the buffered start of a request settles its request line: false while no line end
// has come yet; true with `ok` telling whether the line ends in " HTTP/d.d" and CRLF. (The
// parser itself waits for eight more bytes after the target, which a line without a version
// never sends.)
bool request_line_ended(std::string_view buffered, bool& ok) noexcept {
  const auto end = buffered.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = buffered.substr(0, end);
  ok = line.ends_with('\r');
  if (!ok) return true;
  line.remove_suffix(1);
  const std::string_view version = line.size() >= 9 ? line.substr(line.size() - 9) : "";
  ok = version.size() == 9 && version.starts_with(" HTTP/") && is_digit(version[6]) &&
       version[7] == '.' && is_digit(version[8]);
  return true;
}

// The codings that the fields `field` (all of them, in order) list, without their parameters.
std::vector<std::string_view> listed_codings(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view field) {
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : headers) {
    if (!iequals(name, field)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view coding = trim_ows(rest.substr(0, comma));
      coding = trim_ows(coding.substr(0, coding.find(';')));
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return codings;
}

bool has_transfer_encoding(const std::vector<std::pair<std::string, std::string>>& headers) {
  return std::ranges::any_of(headers,
                             [](const auto& h) { return iequals(h.first, "Transfer-Encoding"); });
}

}  // namespace

struct HttpRequest::Parser {
  Parser() {
    p.header_limit(kMaxHeadBytes);
    // The handler counts what it takes. (Boost 1.74 treats body_limit(none) as a limit of
    // nothing: an empty optional compares below every length.)
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.eager(false);
  }
  http::request_parser<http::buffer_body> p;
  bool head_done = false;
  std::string method;
  std::string target;
  unsigned version = 11;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> content_length;
};

HttpRequest::HttpRequest(std::unique_ptr<platform::ByteStream> stream)
    : stream_(std::move(stream)), parser_(std::make_unique<Parser>()), in_(kInputBytes) {}

HttpRequest::~HttpRequest() {
  finish();
}

std::expected<std::size_t, platform::StreamError> HttpRequest::fill(platform::Deadline deadline) {
  if (in_begin_ > 0) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  if (in_end_ == in_.size())
    return std::unexpected(platform::StreamError{false, "request framing too large"});
  auto n = stream_->read_some(std::span(in_).subspan(in_end_), deadline);
  if (n) in_end_ += *n;
  return n;
}

std::expected<void, HeadError> HttpRequest::read_head(platform::Deadline deadline) {
  auto& p = parser_->p;
  bool line_checked = false;
  for (;;) {
    if (in_end_ > in_begin_) {
      if (!line_checked) {
        bool ok = false;
        line_checked =
            request_line_ended(std::string_view(in_.data() + in_begin_, in_end_ - in_begin_), ok);
        if (line_checked && !ok) return std::unexpected(HeadError::Malformed);
      }
      boost::beast::error_code ec;
      in_begin_ += p.put(boost::asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
      if (p.is_header_done()) break;
      if (ec && ec != http::error::need_more) return std::unexpected(HeadError::Malformed);
    }
    auto got = fill(deadline);
    if (!got)
      return std::unexpected(got.error().timed_out ? HeadError::TimedOut : HeadError::Closed);
    if (*got == 0) return std::unexpected(HeadError::Closed);
  }
  auto& head = *parser_;
  const auto& msg = p.get();
  head.method = std::string(msg.method_string());
  head.target = std::string(msg.target());
  head.version = msg.version();
  for (const auto& field : msg)
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (has_transfer_encoding(head.headers)) {
    const auto codings = listed_codings(head.headers, "Transfer-Encoding");
    // A body framed by codings other than a final "chunked" has no length one can trust:
    // HTTP/1.1 answers such a request 400 (the parser would read it as having no body).
    if (!p.chunked() || codings.empty() || !iequals(codings.back(), "chunked"))
      return std::unexpected(HeadError::Malformed);
    // A coding under the chunks (gzip, say) is not undone here: its bytes are no photo.
    if (codings.size() > 1) return std::unexpected(HeadError::Unsupported);
  }
  head.head_done = true;
  if (const auto length = p.content_length()) head.content_length = *length;
  return {};
}

std::string_view HttpRequest::method() const {
  return parser_->method;
}
std::string_view HttpRequest::target() const {
  return parser_->target;
}

const std::vector<std::pair<std::string, std::string>>& HttpRequest::headers() const {
  return parser_->headers;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : parser_->headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> HttpRequest::content_length() const {
  return parser_->content_length;
}

bool HttpRequest::has_content_coding() const {
  return std::ranges::any_of(listed_codings(parser_->headers, "Content-Encoding"),
                             [](std::string_view c) { return !iequals(c, "identity"); });
}

bool HttpRequest::body_complete() const {
  return parser_->head_done && parser_->p.is_done();
}

void HttpRequest::open_body() {
  if (continue_sent_ || body_complete() || parser_->version < 11) return;
  const auto expect = header("Expect");
  if (!expect || !iequals(*expect, "100-continue")) return;
  continue_sent_ = true;
  (void)stream_->write_all("HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + kWriteTime);
}

std::expected<std::size_t, platform::StreamError> HttpRequest::read_body(
    std::span<char> out, platform::Deadline deadline) {
  auto& p = parser_->p;
  if (out.empty() || body_complete()) return 0;
  auto& body = p.get().body();
  body.data = out.data();
  body.size = out.size();
  for (;;) {
    if (in_end_ > in_begin_) {
      boost::beast::error_code ec;
      const std::size_t used =
          p.put(boost::asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_), ec);
      in_begin_ += used;
      if (ec && ec != http::error::need_buffer && ec != http::error::need_more)
        return std::unexpected(platform::StreamError{false, ec.message()});
      const std::size_t got = out.size() - body.size;
      if (got > 0 || p.is_done()) return got;
      if (used > 0 && in_end_ > in_begin_) continue;  // a chunk header went by; parse on
    }
    auto more = fill(deadline);
    if (!more) return std::unexpected(more.error());
    if (*more == 0) {
      boost::beast::error_code ec;
      p.put_eof(ec);
      if (ec)
        return std::unexpected(
            platform::StreamError{false, "connection closed before the body was complete"});
      return out.size() - body.size;
    }
  }
}

void HttpRequest::answer(const Reply& reply) {
  if (answered_) return;
  answered_ = true;
  (void)stream_->write_all(serialize_reply(reply), Clock::now() + kWriteTime);
}

void HttpRequest::finish() {
  end(true);
}

void HttpRequest::close_now() {
  end(false);
}

void HttpRequest::end(bool linger) {
  if (finished_) return;
  finished_ = true;
  if (parser_->head_done) answer(empty_500());
  if (linger && !body_complete())
    stream_->finish(Clock::now() + kLingerTime, kLingerBytes);
  else
    stream_->finish(Clock::now(), 0);
}

}  // namespace zeph_app::transfer_server
