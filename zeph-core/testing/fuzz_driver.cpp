// A small mutation driver for fuzz targets written to the libFuzzer entry point.
// clang 14 cannot compile libstdc++ 12's <expected>, so the targets are built with g++ and
// run under AddressSanitizer/UBSan by this driver: seeded random mutations of the target's
// seeds for a bounded time. The seed is printed so a failure can be replayed.
//
//   <target> [seconds] [seed]      default: ZEPH_FUZZ_SECONDS or 20 s, seed from the clock
//   <target> --replay FILE...      runs the target once on each file
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Seeds of the target: valid inputs for the mutations to start from. Optional.
extern "C" __attribute__((weak)) std::size_t zeph_fuzz_seed_count();
extern "C" __attribute__((weak)) void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data,
                                                     std::size_t* size);

namespace {

using Bytes = std::vector<std::uint8_t>;

void mutate(Bytes& b, std::mt19937_64& rng, const std::vector<Bytes>& pool) {
  static constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x10, 0x20};
  int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    std::size_t n = b.size();
    switch (rng() % 9) {
      case 0:  // flip a bit
        if (n) b[rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // interesting byte
        if (n) b[rng() % n] = kInteresting[rng() % sizeof kInteresting];
        break;
      case 2:  // random byte
        if (n) b[rng() % n] = static_cast<std::uint8_t>(rng());
        break;
      case 3:  // insert bytes
        b.insert(b.begin() + static_cast<long>(n ? rng() % (n + 1) : 0), 1 + rng() % 8,
                 static_cast<std::uint8_t>(rng()));
        break;
      case 4:  // erase a range
        if (n > 1) {
          std::size_t at = rng() % n, len = 1 + rng() % std::min<std::size_t>(n - at, 64);
          b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
        }
        break;
      case 5:  // truncate
        if (n) b.resize(rng() % n);
        break;
      case 6:  // big-endian / little-endian extreme 16- or 32-bit field
        if (n >= 4) {
          std::size_t at = rng() % (n - 3);
          std::uint32_t v = (rng() % 2) ? 0xffffffffu : static_cast<std::uint32_t>(rng());
          std::memcpy(&b[at], &v, (rng() % 2) ? 2 : 4);
        }
        break;
      case 7:  // splice another input in
        if (!pool.empty()) {
          const Bytes& o = pool[rng() % pool.size()];
          if (!o.empty() && n) {
            std::size_t from = rng() % o.size(),
                        len = 1 + rng() % std::min<std::size_t>(o.size() - from, 256);
            std::size_t at = rng() % n;
            b.insert(b.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from),
                     o.begin() + static_cast<long>(from + len));
          }
        }
        break;
      case 8:  // duplicate a block
        if (n) {
          std::size_t at = rng() % n, len = 1 + rng() % std::min<std::size_t>(n - at, 128);
          Bytes block(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
          b.insert(b.begin() + static_cast<long>(rng() % (n + 1)), block.begin(), block.end());
        }
        break;
    }
  }
  if (b.size() > (1u << 20)) b.resize(1u << 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--replay") == 0) {
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      Bytes b((std::istreambuf_iterator<char>(in)), {});
      LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    return 0;
  }
  double seconds = 20;
  if (const char* env = std::getenv("ZEPH_FUZZ_SECONDS")) seconds = std::atof(env);
  if (argc >= 2) seconds = std::atof(argv[1]);
  std::uint64_t seed =
      argc >= 3
          ? std::strtoull(argv[2], nullptr, 10)
          : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("fuzz: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
  std::fflush(stdout);

  std::vector<Bytes> pool;
  if (zeph_fuzz_seed_count && zeph_fuzz_seed) {
    for (std::size_t i = 0; i < zeph_fuzz_seed_count(); ++i) {
      const std::uint8_t* d = nullptr;
      std::size_t n = 0;
      zeph_fuzz_seed(i, &d, &n);
      pool.emplace_back(d, d + n);
    }
  }
  if (pool.empty()) pool.emplace_back();
  for (const Bytes& b : pool) LLVMFuzzerTestOneInput(b.data(), b.size());

  std::mt19937_64 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  Bytes input;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 64; ++i) {
      input = pool[rng() % pool.size()];
      mutate(input, rng, pool);
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++runs;
    }
  }
  std::printf("fuzz: %llu runs, no crash\n", static_cast<unsigned long long>(runs));
  return 0;
}
