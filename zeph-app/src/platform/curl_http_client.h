// The outbound services' HTTPS client over libcurl: https only (redirects too), explicit
// connect and total time-outs, a cap on the reply body, no signals.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/http.h"

namespace zeph_app::platform {

struct CurlOptions {
  // Trust only this certificate file instead of the system's store (tests: the loopback
  // server's self-signed certificate).
  std::optional<std::filesystem::path> ca_file;
};

class CurlHttpClient final : public zeph_core::telemetry::HttpClient {
 public:
  explicit CurlHttpClient(CurlOptions options = {});

  // Loopback addresses never go through a proxy; other requests follow the usual proxy
  // variables (https_proxy, no_proxy).
  std::expected<zeph_core::telemetry::HttpResponse, std::string> send(
      const zeph_core::telemetry::HttpRequest& request) override;

 private:
  CurlOptions options_;
};

// The process's client, with the system's trust store.
std::shared_ptr<CurlHttpClient> shared_http_client();

}  // namespace zeph_app::platform
