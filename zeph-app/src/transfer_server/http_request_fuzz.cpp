// Any bytes as a request: the parser never crashes or over-reads, a sized body is delivered
// exactly, and any name the query carries becomes a safe inbox file name.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "testing/memory_stream.h"
#include "transfer_server/http_request.h"
#include "transfer_server/inbox_name.h"
#include "transfer_server/query.h"

namespace {

using namespace zeph_app::transfer_server;

const char* const kSeeds[] = {
    "\x07GET /?t=abc HTTP/1.1\r\nHost: x\r\n\r\n",
    "\x01POST /upload?name=IMG%2012.JPG&t=T HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
    "\x03POST /upload?name=%E7%85%A7.jpg HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    "3;x=y\r\nabc\r\n0\r\nTrailer: 1\r\n\r\n",
    "\x40POST /upload?name=..%2F..%2Fevil.jpg HTTP/1.1\r\nExpect: 100-continue\r\n"
    "Content-Length: 1\r\n\r\nx",
    "\x02GET / \r\n\r\n",
    "\x05POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n1\r\nx\r\n0\r\n\r\n",
};

void check_name(std::string_view raw) {
  const auto decoded = decode_query_value(raw);
  const std::string name = make_inbox_file_name(decoded.value_or("photo"), 1700000000, 3);
  if (name.size() > kMaxInboxNameBytes || !name.starts_with("1700000000_3_")) std::abort();
  // A stored name is never taken for a part file, and its own part file always is one.
  if (is_inbox_part_name(name) || !is_inbox_part_name(inbox_part_name(name))) std::abort();
  for (const char c : name)
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) std::abort();
}

}  // namespace

extern "C" std::size_t zeph_fuzz_seed_count() {
  return sizeof kSeeds / sizeof kSeeds[0];
}
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(kSeeds[i]);
  *size = std::string_view(kSeeds[i]).size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto wire = std::make_shared<zeph_testing::MemoryWire>();
  wire->piece = 1 + data[0] % 64;  // how the bytes arrive must not matter
  wire->input.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_name(wire->input);

  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  HttpRequest request(std::make_unique<zeph_testing::MemoryStream>(wire));
  if (!request.read_head(far)) return 0;
  if (const auto name = query_value(request.target(), "name")) check_name(*name);
  (void)query_value(request.target(), "t");
  (void)request.header("X-ZEPH-Token");
  request.open_body();
  std::uint64_t total = 0;
  char buf[97];
  for (;;) {
    const auto n = request.read_body(buf, far);
    if (!n || *n == 0) break;
    if (*n > sizeof buf) std::abort();
    total += *n;
  }
  if (request.body_complete() && request.content_length() && total != *request.content_length())
    std::abort();
  if (total > wire->input.size()) std::abort();
  return 0;
}
