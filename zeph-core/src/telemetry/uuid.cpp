/*
 * Fills 16 bytes from the kernel, stamps the fixed UUID bits over them, and prints ids with or
 * without hyphens.
 */
#include "telemetry/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

namespace zeph_core::telemetry {
namespace {

void fill_random(Uuid& bytes) {
  std::size_t done = 0;
  // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop resumes
  // at done; other errors leave for the fallback.
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == bytes.size()) return;
  // getrandom is missing only on very old kernels; random_device reads /dev/urandom there.
  std::random_device device;
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
}

}  // namespace

Uuid random_uuid_v4() {
  Uuid id{};
  fill_random(id);
  // Only the high nibble is replaced: 0xAB becomes 0x4B.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::string uuid_text(const Uuid& id) {
  return log::event_id_text(id).value_or("00000000-0000-0000-0000-000000000000");
}

std::string uuid_hex(const Uuid& id) {
  std::string out;
  out.reserve(32);
  for (auto b : id) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace zeph_core::telemetry
