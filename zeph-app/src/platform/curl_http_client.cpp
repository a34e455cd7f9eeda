/*
 * Sends each request on a fresh curl handle. send builds the header list and the no-proxy list,
 * sets the options and runs the transfer, during which write_body fills the response up to its
 * cap. A reply with any HTTP status counts as a result, and an error text means that no usable
 * reply came. Since no handle outlives its call, connections are not reused between requests.
 */
#include "platform/curl_http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "version.h"

namespace zeph_app::platform {
namespace {

using zeph_core::telemetry::HttpRequest;
using zeph_core::telemetry::HttpResponse;

// Keeps curl's global set-up to a single run even when clients are constructed on several threads
// at once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  std::size_t cap;
  bool truncated = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  // Cannot wrap below zero, as the body never grows past the cap. With a cap of 65536 and 65000
  // bytes held, a block of 1000 adds 536 and stops the transfer; a body of exactly the cap is not
  // marked truncated.
  const std::size_t room = sink->cap - sink->body->size();
  if (n > room) {
    sink->body->append(data, room);
    sink->truncated = true;
    return 0;  // stops the transfer: the rest is not read
  }
  sink->body->append(data, n);
  return n;
}

// The user's no_proxy list with the loopback names added.
std::string no_proxy_list() {
  const char* user = std::getenv("no_proxy");
  if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
  std::string list = user != nullptr ? user : "";
  // curl reads "*" as "no proxy for any host" only when it stands alone, so nothing may be
  // appended to it.
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.1,::1";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlHttpClient::CurlHttpClient(CurlOptions options) : options_(std::move(options)) {
  init_curl_once();
}

std::expected<HttpResponse, std::string> CurlHttpClient::send(const HttpRequest& request) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("cannot create an HTTP request");
  CURL* h = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{&response.body, request.max_body_bytes};
  const std::string user_agent = fmt::format("Tidewright/{}", zeph_core::version());
  const std::string no_proxy = no_proxy_list();

  // No "Expect: 100-continue" round trip before a body.
  std::vector<std::string> lines{"Expect:"};
  for (const auto& [name, value] : request.headers)
    lines.push_back(fmt::format("{}: {}", name, value));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line : lines) {
    // A failed append leaves the old list with its owner, which frees it. After a successful one
    // the old pointer must be released before the reset, or the reset would free nodes that the
    // grown list still uses.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return std::unexpected("cannot create an HTTP request");
    (void)headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  // Without this curl may use signals for its time-outs, which does not suit a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (options_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must stay unchanged until the transfer
    // ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // The stop asked for by write_body arrives as a write error; with truncated set it is the cap at
  // work, and the shortened reply is kept.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.truncated))
    return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(code)));
  response.truncated = sink.truncated;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::shared_ptr<CurlHttpClient> shared_http_client() {
  static const auto client = std::make_shared<CurlHttpClient>();
  return client;
}

}  // namespace zeph_app::platform
