// Write and parse throughput of the JSON codec on ~50 MB of photo-like records, beside
// nlohmann-json (dump of its DOM, parse into its DOM) on the same text in the same run.
//
//   json_codec [megabytes=50] [rounds=3]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/codec.h"

namespace {

namespace json = zeph_core::json;

struct Geo {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt_m;
};
// The Tag<Geo> parameter puts this function within argument-dependent lookup, so code in another
// namespace can find it although it sits in an anonymous one.
constexpr auto json_record(json::Tag<Geo>) {
  return json::record<Geo>("GeoPoint", 3, json::required("lat", &Geo::lat),
                           json::required("lon", &Geo::lon), json::optional("alt_m", &Geo::alt_m));
}

// The fields are listed by hand in three places: here, in json_record below and in to_dom. A field
// added to only one of them would leave the two libraries handling different records.
struct Photo {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::string extension;
  std::optional<std::string> captured_at;
  std::optional<Geo> gps;
  std::optional<std::string> blake3;
  std::optional<std::uint32_t> iso;
  std::optional<double> shutter_secs;
  std::optional<double> fnumber;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> tech_score;
  std::optional<float> aesthetic_score;
  std::optional<float> composite_score;
  bool recommended = false;
  std::optional<std::uint64_t> cluster_id;
};
// The keys must stay spelled as in to_dom, so that both libraries write the same 17 members.
constexpr auto json_record(json::Tag<Photo>) {
  using json::defaulted, json::optional, json::required;
  return json::record<Photo>(
      "PhotoFile", 6, required("path", &Photo::path), required("size", &Photo::size),
      required("modified_secs", &Photo::modified_secs), required("extension", &Photo::extension),
      optional("captured_at", &Photo::captured_at), optional("gps", &Photo::gps),
      optional("blake3", &Photo::blake3), optional("iso", &Photo::iso),
      optional("shutter_secs", &Photo::shutter_secs), optional("fnumber", &Photo::fnumber),
      optional("width", &Photo::width), optional("height", &Photo::height),
      optional("tech_score", &Photo::tech_score),
      optional("aesthetic_score", &Photo::aesthetic_score),
      optional("composite_score", &Photo::composite_score),
      defaulted("recommended", &Photo::recommended), optional("cluster_id", &Photo::cluster_id));
}

// Stops on an estimated size, not a measured one: 50,000,000 bytes at 430 a record gives 116,280
// photos, and 0 gives none. The fixed seed repeats the same photos on every run of a given build.
std::vector<Photo> make_photos(std::size_t bytes_wanted) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Photo> photos;
  std::size_t estimate = 0;
  const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; estimate < bytes_wanted; ++i) {
    Photo p;
    // The non-ASCII folder name makes both codecs handle multi-byte UTF-8 in every record.
    p.path = "/home/user/Pictures/2024/旅行 " + std::to_string(i % 97) + "/IMG_" +
             std::to_string(10000 + i) + ".jpg";
    p.size = 1'000'000 + rng() % 9'000'000;
    p.modified_secs = 1'600'000'000 + static_cast<std::int64_t>(rng() % 100'000'000);
    p.extension = "jpg";
    // Adding 10 keeps the seconds at two digits, 10 to 59; every fifth photo has no capture time.
    if (i % 5 != 0) p.captured_at = "2024-06-15T10:00:" + std::to_string(10 + i % 50);
    // Braces evaluate left to right, so the latitude always takes its random draw before the
    // longitude. Altitude needs an odd i: photo 3 has one, photo 6 has a position without it.
    if (i % 3 == 0)
      p.gps = Geo{25 + unit(rng), 121 + unit(rng), i % 2 ? std::optional(12.5) : std::nullopt};
    std::string b3(64, '0');
    for (char& c : b3) c = hex[rng() % 16];
    p.blake3 = b3;
    p.iso = 100 * (1 + static_cast<std::uint32_t>(rng() % 32));
    // The 1 + keeps the divisor from being zero; most quotients are long fractions, which cost
    // more to print and read than round numbers.
    p.shutter_secs = 1.0 / static_cast<double>(1 + rng() % 4000);
    p.fnumber = 1.8 + static_cast<double>(rng() % 20) / 10;
    p.width = 4032;
    p.height = 3024;
    p.tech_score = static_cast<float>(unit(rng) * 100);
    if (i % 4 == 0) p.aesthetic_score = static_cast<float>(unit(rng) * 10);
    p.composite_score = static_cast<float>(unit(rng) * 100);
    p.recommended = i % 7 == 0;
    if (i % 2 == 0) p.cluster_id = i / 2;
    estimate += 430;
    photos.push_back(std::move(p));
  }
  return photos;
}

nlohmann::json to_dom(const std::vector<Photo>& photos) {
  nlohmann::json arr = nlohmann::json::array();
  // The return type is spelled out because the two returns differ in type, which deduction would
  // reject.
  auto opt = [](const auto& o) -> nlohmann::json {
    if (o) return *o;
    return nullptr;
  };
  for (const Photo& p : photos) {
    nlohmann::json gps = nullptr;
    if (p.gps) gps = {{"lat", p.gps->lat}, {"lon", p.gps->lon}, {"alt_m", opt(p.gps->alt_m)}};
    // nlohmann turns a braced list of pairs that each start with a string into an object, so this
    // appends one object per photo.
    arr.push_back({{"path", p.path},
                   {"size", p.size},
                   {"modified_secs", p.modified_secs},
                   {"extension", p.extension},
                   {"captured_at", opt(p.captured_at)},
                   {"gps", gps},
                   {"blake3", opt(p.blake3)},
                   {"iso", opt(p.iso)},
                   {"shutter_secs", opt(p.shutter_secs)},
                   {"fnumber", opt(p.fnumber)},
                   {"width", opt(p.width)},
                   {"height", opt(p.height)},
                   {"tech_score", opt(p.tech_score)},
                   {"aesthetic_score", opt(p.aesthetic_score)},
                   {"composite_score", opt(p.composite_score)},
                   {"recommended", p.recommended},
                   {"cluster_id", opt(p.cluster_id)}});
  }
  return arr;
}

// Keeps the fastest round, since other load on the machine can only add time. rounds must be at
// least 1: with 0, fn never runs and 1e30 comes back.
template <typename Fn>
double best_seconds(int rounds, Fn&& fn) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::vector<Photo> photos = make_photos(mb * 1'000'000);

  std::string ours;
  // This must run first, because its last round leaves in ours the text that every parse below
  // reads. Clearing keeps the buffer, so later rounds don't pay for allocating it again.
  double write_s = best_seconds(rounds, [&] {
    ours.clear();
    ours.reserve(photos.size() * 480);
    json::append_json(ours, photos);
  });
  const double size_mb = static_cast<double>(ours.size()) / 1e6;

  std::size_t parsed = 0;
  // The parsed records die inside the lambda, so freeing them is part of the measured time.
  double parse_s = best_seconds(rounds, [&] {
    auto back = json::from_json<std::vector<Photo>>(ours);
    if (!back) {
      std::fprintf(stderr, "parse failed: %s\n", back.error().c_str());
      std::exit(1);
    }
    parsed = back->size();
  });

  double value_s = best_seconds(rounds, [&] {
    auto v = json::parse_value(ours);
    if (!v) std::exit(1);
  });

  // Built once, outside the clock, so that only dump itself is timed.
  const nlohmann::json dom = to_dom(photos);
  std::string theirs;
  double n_write_s = best_seconds(rounds, [&] { theirs = dom.dump(); });
  double n_parse_s = best_seconds(rounds, [&] {
    auto d = nlohmann::json::parse(ours);
    // Malformed text would already have thrown in parse; this catches a wrong record count.
    if (d.size() != photos.size()) std::exit(1);
  });

  std::printf("records: %zu photos, %.1f MB of compact JSON (read back: %zu)\n", photos.size(),
              size_mb, parsed);
  std::printf("%-34s %8.1f MB/s  (%.0f ms)\n", "zeph write (records)", size_mb / write_s,
              write_s * 1e3);
  std::printf("%-34s %8.1f MB/s  (%.0f ms)\n", "nlohmann dump (DOM)", size_mb / n_write_s,
              n_write_s * 1e3);
  std::printf("%-34s %8.1f MB/s  (%.0f ms)\n", "zeph parse (records)", size_mb / parse_s,
              parse_s * 1e3);
  std::printf("%-34s %8.1f MB/s  (%.0f ms)\n", "zeph parse (Value)", size_mb / value_s,
              value_s * 1e3);
  std::printf("%-34s %8.1f MB/s  (%.0f ms)\n", "nlohmann parse (DOM)", size_mb / n_parse_s,
              n_parse_s * 1e3);
  // Both quotients are nlohmann's time over zeph's, so above 1 means zeph is faster: 0.50 s
  // against 0.25 s prints 2.00. The parse figure uses the typed records, not the Value parse.
  std::printf("write ratio zeph/nlohmann %.2f, parse ratio nlohmann/zeph %.2f\n",
              n_write_s / write_s, n_parse_s / parse_s);
  return 0;
}
