/*
 * Takes an address apart by cutting known pieces off a shrinking view, without decoding or
 * validating them.
 */
#include "shell/request_uri.h"

namespace zeph_app::shell {

thumb_protocol::ImageRequest split_request_uri(std::string_view uri) {
  thumb_protocol::ImageRequest r;
  // The fragment goes first, as it may hold a '?' itself: "/a#b?c" has no query.
  uri = uri.substr(0, uri.find('#'));
  if (const auto q = uri.find('?'); q != std::string_view::npos) {
    r.query = uri.substr(q + 1);
    uri = uri.substr(0, q);
  }
  if (const auto colon = uri.find(':'); colon != std::string_view::npos) {
    r.scheme = uri.substr(0, colon);
    uri = uri.substr(colon + 1);
  }
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    const auto slash = uri.find('/');
    // With no slash, the whole rest is the host.
    r.host = uri.substr(0, slash);
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  r.path = uri.empty() ? "/" : uri;
  return r;
}

}  // namespace zeph_app::shell
