/*
 * Answers the web view's requests for the three custom schemes from within this process. Each
 * handler splits the request's address, gets a body from the asset table or the image handler, and
 * passes status, type, headers and bytes to one shared finishing step. That step gives the bytes
 * to WebKit without copying them. Handler bodies run under the panic guard, since their callers
 * are C frames.
 */
#include "shell/gtk/page_schemes.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>
#include <vector>

#include "page_assets/resolve.h"
#include "shell/gtk/process_exit.h"
#include "shell/page_policy.h"
#include "shell/request_uri.h"
#include "thumb_protocol/handler.h"

namespace zeph_app::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Turns one reply into a WebKit response. An empty content type leaves the type unset, as the 404
// of serve_page does.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const Headers& headers, std::vector<std::uint8_t> body) {
  // WebKit can read the stream after this function has returned, so the body moves into a heap
  // vector that the GBytes owns; its free function deletes the vector with the last reference.
  auto* holder = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : "Not Found");
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  }
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what set_content_type gave the response, so the type goes here too.
  if (!content_type.empty()) {
    soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  }
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references: the response keeps the stream, and the stream keeps the
  // bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer user_data) {
  guarded([&] {
    const auto* assets = static_cast<const page_assets::AssetTable*>(user_data);
    const auto target = split_request_uri(webkit_uri_scheme_request_get_uri(request));
    auto response = page_assets::resolve_page_request(*assets, target.path);
    if (!response) {
      finish(request, 404, "", {}, {});
      return;
    }
    finish(request, 200, std::string(response->content_type),
           {{"Cache-Control", "no-cache"},
            {"Content-Security-Policy", std::string(kContentSecurityPolicy)}},
           std::move(response->body));
  });
}

// The one handler of both image schemes: the reply of handle_image_request, handed back at once.
// Only the request's address is looked at.
void serve_image_scheme(WebKitURISchemeRequest* request, gpointer) {
  guarded([&] {
    auto reply = thumb_protocol::handle_image_request(
        split_request_uri(webkit_uri_scheme_request_get_uri(request)));
    std::string content_type;
    Headers headers;
    // finish takes the type as a separate argument, so it is pulled out of the list here, whatever
    // its letter case. Left among the headers, it would never reach set_content_type.
    for (auto& [name, value] : reply.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
        content_type = value;
      } else {
        headers.emplace_back(std::move(name), std::move(value));
      }
    }
    // Our page fetches images across schemes; nothing else is ever loaded in the view.
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    finish(request, reply.status, content_type, headers, std::move(reply.body));
  });
}

}  // namespace

// serve_page gets the table as its user data and casts it back to const; the null destroy notifier
// leaves ownership with the caller. The image handler needs no state, so it gets null.
void register_page_schemes(WebKitWebContext* context, const page_assets::AssetTable* assets) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page,
                                         const_cast<page_assets::AssetTable*>(assets), nullptr);
  webkit_web_context_register_uri_scheme(context, kThumbScheme, serve_image_scheme, nullptr,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, kFullScheme, serve_image_scheme, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without the CORS mark, WebKit would turn down the page's cross-scheme image fetches whatever
  // headers the reply carries.
  for (const char* scheme : {kPageScheme, kThumbScheme, kFullScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace zeph_app::shell
