// A small HTTPS server on 127.0.0.1 for tests of the outbound clients: it records every
// request and answers what the test's handler says (a status and body, or silence), over
// TLS with a self-signed certificate made at test time by the openssl tool. Tests only;
// links OpenSSL.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include "testing/record_list.h"
#include "testing/temp_dir.h"

namespace zeph_testing {

// cert.pem and key.pem for the address 127.0.0.1 in `dir`; the certificate is its own CA,
// so a client trusts it by taking cert.pem as its CA file.
class TestCertificate {
 public:
  explicit TestCertificate(const std::filesystem::path& dir)
      : cert_(dir / "cert.pem"), key_(dir / "key.pem") {
    const std::string command = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout '{}' -out '{}' -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1",
        key_.native(), cert_.native());
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(cert_))
      throw std::runtime_error("openssl could not make a test certificate");
  }
  const std::filesystem::path& cert() const { return cert_; }
  const std::filesystem::path& key() const { return key_; }

 private:
  std::filesystem::path cert_;
  std::filesystem::path key_;
};

struct HttpExchange {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (boost::beast::iequals(n, boost::beast::string_view(name.data(), name.size()))) return v;
    return "";
  }
};

struct CannedReply {
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static CannedReply answer(int status, std::string body = "", Headers headers = {}) {
    CannedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
  }
  // Reads the request, then never answers.
  static CannedReply silence() {
    CannedReply reply;
    reply.silent = true;
    return reply;
  }

  int status = 200;
  std::string body;
  Headers headers;  // e.g. Location
  bool silent = false;
};

class LoopbackHttpsServer {
 public:
  using Handler = std::function<CannedReply(const HttpExchange&)>;

  LoopbackHttpsServer(const TestCertificate& certificate, Handler handler)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        handler_(std::move(handler)) {
    tls_.use_certificate_chain_file(certificate.cert().native());
    tls_.use_private_key_file(certificate.key().native(), boost::asio::ssl::context::pem);
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackHttpsServer() {
    io_.stop();
    thread_.join();
  }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port(), path);
  }

  std::vector<HttpExchange> requests() const { return requests_.all(); }
  // True once `count` requests have arrived, waiting at most `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return requests_.wait_for(count, timeout);
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> session(tcp::socket socket) {
    namespace http = boost::beast::http;
    using boost::asio::use_awaitable;
    Stream stream(std::move(socket), tls_);
    try {
      boost::beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(20));
      co_await stream.async_handshake(boost::asio::ssl::stream_base::server, use_awaitable);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(stream, buffer, request, use_awaitable);
      HttpExchange exchange{
          std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request)
        exchange.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      const CannedReply reply = handler_(exchange);
      requests_.add(std::move(exchange));
      if (reply.silent) {
        boost::beast::get_lowest_layer(stream).expires_never();
        boost::asio::steady_timer forever(io_, std::chrono::hours(1));
        co_await forever.async_wait(use_awaitable);
        co_return;
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                 request.version()};
      response.set(http::field::content_type, "text/plain");
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = reply.body;
      response.keep_alive(false);
      response.prepare_payload();
      co_await http::async_write(stream, response, use_awaitable);
      boost::beast::error_code ignored;
      co_await stream.async_shutdown(boost::asio::redirect_error(use_awaitable, ignored));
    } catch (const std::exception&) {
      // A client that went away; the test sees it on its own side.
    }
  }

  // Declared first so that pending sessions, destroyed with io_, still find the context.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  std::thread thread_;
  RecordList<HttpExchange> requests_;
};

// A server with a certificate of its own, in a folder of its own.
struct LoopbackHttps {
  explicit LoopbackHttps(LoopbackHttpsServer::Handler handler)
      : certificate(dir.path()), server(certificate, std::move(handler)) {}

  TempDir dir;
  TestCertificate certificate;
  LoopbackHttpsServer server;
};

}  // namespace zeph_testing
