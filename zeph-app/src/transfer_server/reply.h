// Replies of the transfer server: a status, a body and its type, always with
// "Access-Control-Allow-Origin: *"; one request per connection, so each closes it.
#pragma once

#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

struct Reply {
  int status = 500;
  std::string content_type;
  std::string body;
};

Reply text_reply(int status, std::string_view body, std::string_view content_type = "text/plain");

// The bytes on the wire: status line, headers (no Content-Type when it is empty), body.
std::string serialize_reply(const Reply& reply);

// What a request released unanswered gets: status 500, no body.
Reply empty_500();

}  // namespace zeph_app::transfer_server
