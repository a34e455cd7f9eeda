// The HTTPS client the outbound services send through. The engine only builds requests and
// reads replies; the transport (libcurl) lives in the application's platform layer, and
// tests pass a fake or the real client pointed at a loopback server.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace zeph_core::telemetry {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https only: the client refuses every other scheme
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{5000};  // the whole exchange, redirects included
  int max_redirects = 5;                          // followed to https addresses only
  std::size_t max_body_bytes = 65536;             // the reply body is cut there
};

struct HttpResponse {
  long status = 0;  // of the last reply, after redirects
  std::string body;
  bool truncated = false;  // the body was longer than max_body_bytes
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A reply of any status, or the transport's error text (connection, TLS, time-out).
  // Safe to call from several threads at once.
  virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

}  // namespace zeph_core::telemetry
