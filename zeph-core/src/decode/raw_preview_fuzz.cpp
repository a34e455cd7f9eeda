// The raw preview scan over arbitrary bytes: the candidate must lie inside the input and be
// a whole FF D8 ... FF D9 run.
#include <string>
#include <vector>

#include "decode/raw_preview.h"
#include "testing/image_fixtures.h"

namespace {

// Built once and kept for the whole run, so the pointers zeph_fuzz_seed hands out stay valid. The
// first seed ends in a start without an end, after two whole pictures.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> s = [] {
    std::string small = zeph_testing::encode_jpeg(zeph_testing::disc(8, 8), {.quality = 40});
    std::string large = zeph_testing::encode_jpeg(zeph_testing::gradient(24, 24), {.quality = 40});
    return std::vector<std::string>{
        "IIRO" + small + std::string(16, '\0') + large + "\xFF\xD8 open",
        "\xFF\xD8\xFF\xD9\xFF\xD8\xFF"};
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto found = zeph_core::decode::find_largest_embedded_jpeg({data, size});
  if (found) {
    auto [at, len] = *found;
    // The order matters: at is compared with size before the subtraction, which would otherwise
    // wrap around, and a length of at least 4 keeps the marker reads below within the run.
    if (len < 4 || at > size || size - at < len) __builtin_trap();
    if (data[at] != 0xFF || data[at + 1] != 0xD8 || data[at + len - 2] != 0xFF ||
        data[at + len - 1] != 0xD9)
      __builtin_trap();
  }
  return 0;
}

// Seed indexes run from 0 to one below this count; zeph_fuzz_seed does not check them.
extern "C" std::size_t zeph_fuzz_seed_count() {
  return seeds().size();
}
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(seeds()[i].data());
  *size = seeds()[i].size();
}
