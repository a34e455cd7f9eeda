/*
 * Keeps a reply as a plain value until serialize_reply turns it into the complete HTTP/1.1
 * message, with the length taken from the body itself.
 */
#include "transfer_server/reply.h"

#include <fmt/format.h>

namespace zeph_app::transfer_server {
namespace {

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // A status outside the list still gets a well-formed status line.
    default:
      return "Unknown";
  }
}

}  // namespace

Reply text_reply(int status, std::string_view body, std::string_view content_type) {
  return Reply{status, std::string(content_type), std::string(body)};
}

std::string serialize_reply(const Reply& reply) {
  std::string type;
  // The line end belongs to the optional text: left in the format below, it would make a blank
  // line and end the headers early.
  if (!reply.content_type.empty()) type = fmt::format("Content-Type: {}\r\n", reply.content_type);
  return fmt::format(
      "HTTP/1.1 {} {}\r\n{}Content-Length: {}\r\n"
      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{}",
      reply.status, reason_phrase(reply.status), type, reply.body.size(), reply.body);
}

Reply empty_500() {
  // The empty type also keeps the Content-Type line out of the message.
  return Reply{500, {}, {}};
}

}  // namespace zeph_app::transfer_server
