// Whole scans whose similar groups are built around the photo each keeps: flat pictures group
// with their copies and with nothing else, edited copies of detailed pictures stay with their
// original, every member of a session's groups passes the pair test against the kept shot,
// and the similarity threshold decides a pair of mild copies.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compare/hamming.h"
#include "compare/stream.h"
#include "compare/verify.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "hash/cached_hashes.h"
#include "hash/signature.h"
#include "testing/flat_look_alikes.h"
#include "testing/flat_pictures.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/photo_folder.h"
#include "testing/recording_reporter.h"
#include "testing/scan_folder_test.h"
#include "testing/scan_run.h"
#include "testing/temp_dir.h"

namespace zeph_core::pipeline {
namespace {

namespace fs = std::filesystem;
namespace scene = zeph_testing::photo_detail;
using zeph_testing::Picture;

class ScanVerified : public zeph_testing::ScanFolderTest {};

// Small pictures compress below the size under which a file counts as a thumbnail.
constexpr std::size_t kMinBytes = 12'000;

std::string jpeg(const Picture& pic, int quality) {
  return zeph_testing::padded_jpeg(zeph_testing::encode_jpeg(pic, {.quality = quality}), kMinBytes);
}

std::string name_of(const std::string& path) {
  return fs::path(path).filename().string();
}

std::vector<std::set<std::string>> member_sets(const std::vector<model::SimilarityGroup>& groups) {
  std::vector<std::set<std::string>> out;
  for (const auto& g : groups) {
    auto& s = out.emplace_back();
    for (const auto& p : g.photos) s.insert(name_of(p.path));
  }
  return out;
}

// What the written files show: file name -> picture, and each picture's original.
struct Library {
  std::map<std::string, std::string> picture_of;
  std::map<std::string, std::string> original_of;

  void add(const std::string& file, const std::string& picture, bool original) {
    picture_of[file] = picture;
    if (original) original_of[picture] = file;
  }
};

// No group holds two pictures, and every copy shares a group with its picture's original.
void expect_copies_grouped_alone(const std::vector<model::SimilarityGroup>& groups,
                                 const Library& library) {
  const auto sets = member_sets(groups);
  std::map<std::string, std::size_t> group_of;
  for (std::size_t g = 0; g < sets.size(); ++g) {
    std::set<std::string> pictures;
    for (const auto& m : sets[g]) {
      group_of[m] = g;
      pictures.insert(library.picture_of.at(m));
    }
    EXPECT_EQ(pictures.size(), 1u) << "one group holds " << fmt::format("{}", sets[g]);
  }
  for (const auto& [file, picture] : library.picture_of) {
    const std::string& original = library.original_of.at(picture);
    if (file == original) continue;
    EXPECT_TRUE(group_of.contains(file) && group_of.contains(original) &&
                group_of.at(file) == group_of.at(original))
        << file << " is not grouped with " << original;
  }
}

// The hashes a scan stored for a file, with its picture signature.
struct StoredHashes {
  hash::FileHashes hashes;
  cache::PictureSignature signature;
};

StoredHashes stored_hashes(const fs::path& path) {
  auto h = hash::get_or_compute_hashes(path);
  EXPECT_TRUE(h) << path << ": " << (h ? "" : h.error());
  if (!h) return {};
  if (h->signature) return {*h, *h->signature};
  auto s = hash::get_or_compute_signature(path);
  EXPECT_TRUE(s) << path;
  return {*h, s ? *s : cache::PictureSignature{}};
}

// How far two photos lie apart.
struct PairDistances {
  std::uint32_t dhash = 0, phash = 0;
  float signature = 0;
  bool flat = false;  // either dHash is low-information

  // Whether the later photo may be offered as a copy of the kept one: within the threshold's
  // reach (dHashes within its distance, or for detailed pictures within 18 where the pHashes
  // are), a flat pair's signatures close, and then the pHashes close or a flat pair's
  // signatures very close.
  bool verified(std::uint32_t max_distance) const {
    const bool reach = dhash <= max_distance || (!flat && dhash <= 18 && phash <= max_distance);
    if (!reach || (flat && signature > compare::kVerifiedSignatureMax)) return false;
    return phash <= compare::kVerifiedPhashMax ||
           (flat && signature <= compare::kSignatureAloneMax);
  }
};

PairDistances distances(const StoredHashes& a, const StoredHashes& b) {
  return {compare::hamming(a.hashes.dhash, b.hashes.dhash),
          compare::hamming(a.hashes.phash, b.hashes.phash),
          hash::signature_distance(a.signature, b.signature),
          compare::low_information_dhash(a.hashes.dhash) ||
              compare::low_information_dhash(b.hashes.dhash)};
}

PairDistances distances(const fs::path& kept, const fs::path& other) {
  return distances(stored_hashes(kept), stored_hashes(other));
}

std::string describe(const PairDistances& d) {
  return fmt::format("dHash {}, pHash {}, signature {:.3f}{}", d.dhash, d.phash, d.signature,
                     d.flat ? " (flat)" : "");
}

using Colour = std::array<double, 3>;

Colour mix(const Colour& a, const Colour& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Where a point (in fractions of the sides) lies along the direction `angle` (radians; 0: left
// to right, pi / 2: top to bottom): 0 at the corner the direction starts from, 1 at the other.
double along(double angle, double fx, double fy) {
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double lo = std::min(0.0, ux) + std::min(0.0, uy);
  const double hi = std::max(0.0, ux) + std::max(0.0, uy);
  return (fx * ux + fy * uy - lo) / (hi - lo);
}

// A smooth random field in -0.5..0.5: a coarse grid of levels, eased between its points.
class Fog {
 public:
  explicit Fog(std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& row : grid_)
      for (double& v : row) v = static_cast<double>(rng() % 1000) / 1000.0 - 0.5;
  }
  double at(double fx, double fy) const {
    const double gx = fx * (kSide - 1), gy = fy * (kSide - 1);
    const int x0 = std::min(static_cast<int>(gx), kSide - 2);
    const int y0 = std::min(static_cast<int>(gy), kSide - 2);
    auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = ease(gx - x0), ty = ease(gy - y0);
    const double top = grid_[y0][x0] * (1 - tx) + grid_[y0][x0 + 1] * tx;
    const double bottom = grid_[y0 + 1][x0] * (1 - tx) + grid_[y0 + 1][x0 + 1] * tx;
    return top * (1 - ty) + bottom * ty;
  }

 private:
  static constexpr int kSide = 5;
  double grid_[kSide][kSide];
};

// Faint rectangles (stamps, smudges) where the seed puts them, each 10 to 22 % of the width.
class Marks {
 public:
  explicit Marks(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto unit = [&] { return static_cast<double>(rng() % 10000) / 10000.0; };
    for (auto& m : marks_) {
      const double w = 0.1 + 0.12 * unit(), h = 0.06 + 0.1 * unit();
      m = {unit() * (1 - w), unit() * (1 - h), 0, 0};
      m[2] = m[0] + w, m[3] = m[1] + h;
    }
  }
  bool covers(double fx, double fy) const {
    return std::any_of(marks_.begin(), marks_.end(), [&](const auto& m) {
      return fx >= m[0] && fx < m[2] && fy >= m[1] && fy < m[3];
    });
  }

 private:
  std::array<std::array<double, 4>, 3> marks_;
};

// The picture `colour(fx, fy)` paints (fx, fy: a pixel's centre in fractions of the sides),
// under a grain of up to two levels.
template <class ColourAt>
Picture painted(std::uint32_t w, std::uint32_t h, std::uint32_t seed, ColourAt colour) {
  Picture pic = zeph_testing::blank(w, h, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Colour c = colour((x + 0.5) / w, (y + 0.5) / h);
      const std::uint32_t noise = scene::mix(seed * 0x9e3779b9U ^ (y * 0x85ebca6bU) ^ x);
      for (int k = 0; k < 3; ++k) {
        const double grain = static_cast<double>((noise >> (8 * k)) % 5) - 2;
        pic.at(x, y)[k] = static_cast<std::uint8_t>(std::clamp(c[k] + grain, 0.0, 255.0));
      }
    }
  return pic;
}

// Skies, fog and scanned pages, 800 x 600: smooth or flat areas with little or no detail.
std::vector<std::pair<std::string, Picture>> flat_pictures() {
  constexpr std::uint32_t w = 800, h = 600;
  auto sweep = [](double angle, Colour from, Colour to, double bend = 1) {
    return
        [=](double fx, double fy) { return mix(from, to, std::pow(along(angle, fx, fy), bend)); };
  };
  auto sunset = [](double, double fy) {
    if (fy > 0.82) return Colour{35, 25, 30};  // the dark land below the glow
    return mix({45, 30, 80}, {250, 150, 60}, std::pow(fy / 0.82, 1.8));
  };
  auto fog = [](Colour base, std::uint32_t seed) {
    return [base, fog = Fog(seed)](double fx, double fy) {
      return mix(base, {base[0] + 70, base[1] + 70, base[2] + 70}, fog.at(fx, fy));
    };
  };
  auto page = [](Colour paper, std::uint32_t seed) {
    return [paper, marks = Marks(seed)](double fx, double fy) {
      return marks.covers(fx, fy) ? mix(paper, {0, 0, 0}, 0.07) : paper;
    };
  };
  const double down = std::numbers::pi / 2;
  return {
      {"sky", painted(w, h, 1, sweep(down, {70, 120, 200}, {215, 230, 245}))},
      {"sunset", painted(w, h, 2, sunset)},
      {"meadow", painted(w, h, 3, sweep(0.5, {40, 90, 30}, {200, 220, 120}, 1.4))},
      {"dusk", painted(w, h, 4, sweep(2.4, {230, 190, 210}, {60, 30, 90}))},
      {"fog", painted(w, h, 5, fog({150, 150, 150}, 5))},
      {"mist", painted(w, h, 6, fog({120, 140, 170}, 6))},
      {"page", painted(w, h, 7, page({238, 236, 228}, 7))},
      {"form", painted(w, h, 8, page({236, 234, 226}, 8))},
  };
}

// Flat pictures without a capture time, each with the copies people make of them: every copy
// is found, also of the pictures whose dHash says too little to tell them apart (their
// signatures do), and no group holds two pictures.
TEST_F(ScanVerified, FlatPicturesGroupWithTheirCopiesAndNothingElse) {
  Library library;
  std::vector<fs::path> originals;
  for (const auto& [name, pic] : flat_pictures()) {
    auto add = [&, &name = name](const std::string& role, const std::string& bytes) {
      const std::string file = name + "_" + role;
      write(file, bytes);
      library.add(file, name, role == "original.jpg");
    };
    add("original.jpg", jpeg(pic, 90));
    add("half.jpg", jpeg(scene::shrink(pic, pic.width / 2, pic.height / 2), 90));
    add("thumbnail.jpg", jpeg(scene::shrink(pic, 640, 640 * pic.height / pic.width), 80));
    add("lossless.png", zeph_testing::encode_png(pic));
    add("resave60.jpg", jpeg(pic, 60));
    originals.push_back(photos() / (name + "_original.jpg"));
  }
  auto run = scan();
  ASSERT_EQ(run.photos.size(), library.picture_of.size());
  expect_copies_grouped_alone(run.groups(), library);

  // The case a dHash alone loses.
  const auto flat = std::count_if(originals.begin(), originals.end(), [](const fs::path& p) {
    return compare::low_information_dhash(stored_hashes(p).hashes.dhash);
  });
  EXPECT_GE(flat, 4) << "too few of the originals have a low-information dHash";
}

// A few hundred unrelated flat pictures, among them pairs whose dHashes and signatures alone
// would join them: no group holds two of them.
TEST_F(ScanVerified, UnrelatedFlatPicturesStayApart) {
  zeph_testing::FlatLibraryPlan spec;
  spec.pictures = 270;
  spec.copy_every = 0;
  spec.width = 320;
  spec.height = 240;
  spec.seed = 11;
  spec.min_bytes = kMinBytes;
  const auto files = zeph_testing::write_flat_library(photos(), spec);
  Library library;
  for (const auto& f : files) {
    const std::string file = f.path.filename().string();
    library.add(file, file, true);
  }
  auto run = scan();
  ASSERT_EQ(run.photos.size(), library.picture_of.size());
  expect_copies_grouped_alone(run.groups(), library);

  std::vector<StoredHashes> hashes;
  for (const auto& f : files) hashes.push_back(stored_hashes(f.path));
  const auto reach = compare::max_hamming_distance(config::default_config().similarity_threshold);
  int look_alikes = 0;
  for (std::size_t i = 0; i < hashes.size(); ++i)
    for (std::size_t j = i + 1; j < hashes.size(); ++j) {
      const auto &a = hashes[i].hashes, &b = hashes[j].hashes;
      if (compare::hamming(a.dhash, b.dhash) > reach || compare::colours_vetoed(a.colors, b.colors))
        continue;
      const PairDistances d = distances(hashes[i], hashes[j]);
      look_alikes += d.flat && d.signature <= compare::kVerifiedSignatureMax;
    }
  EXPECT_GT(look_alikes, 0) << "the library holds no flat look-alikes to keep apart";
}

// Flat pictures whose hashes, grey signatures and colour sums agree with another's (a shape
// painted in another hue of the same grey), each with its copies: the look at both pictures
// in colour keeps them apart, and every copy stays with its original.
TEST_F(ScanVerified, FlatLookAlikesStayApartAndKeepTheirCopies) {
  Library library;
  const auto pairs = zeph_testing::flat_look_alikes();
  for (const auto& pair : pairs)
    for (const auto& [side, pic] : {std::pair{"a", &pair.a}, std::pair{"b", &pair.b}}) {
      const std::string name = pair.name + "_" + side;
      auto add = [&](const std::string& role, const std::string& bytes) {
        write(name + "_" + role, bytes);
        library.add(name + "_" + role, name, role == "original.jpg");
      };
      add("original.jpg", jpeg(*pic, 90));
      add("half.jpg", jpeg(scene::shrink(*pic, pic->width / 2, pic->height / 2), 90));
      add("resave50.jpg", jpeg(*pic, 50));
      add("lossless.png", zeph_testing::encode_png(*pic));
    }
  auto run = scan();
  ASSERT_EQ(run.photos.size(), library.picture_of.size());
  expect_copies_grouped_alone(run.groups(), library);

  // What makes them look-alikes: their hashes alone verify them as copies.
  const auto reach = compare::max_hamming_distance(config::default_config().similarity_threshold);
  for (const auto& pair : pairs) {
    const auto a = stored_hashes(photos() / (pair.name + "_a_original.jpg"));
    const auto b = stored_hashes(photos() / (pair.name + "_b_original.jpg"));
    const PairDistances d = distances(a, b);
    EXPECT_TRUE(d.flat && d.verified(reach) &&
                compare::flat_colours_close(a.hashes.colors, b.hashes.colors) &&
                !compare::colours_vetoed(a.hashes.colors, b.hashes.colors))
        << pair.name << " is no look-alike: " << describe(d);
  }

  // A rescan reads every flat verdict back and decodes no picture for the look.
  zeph_testing::LogCapture logs;
  auto again = scan();
  expect_copies_grouped_alone(again.groups(), library);
  std::vector<std::string> checks;
  for (const auto& l : logs.lines())
    if (l.message.starts_with("flat picture check:")) checks.push_back(l.message);
  // The pairs are looked at in rounds, as the grouping asks about them: one line a round.
  ASSERT_GE(checks.size(), 1u);
  unsigned pairs_looked = 0, from_cache = 0, decoded = 0;
  for (const auto& line : checks) {
    unsigned pairs = 0, cached = 0, read = 0;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "flat picture check: %u pair(s), %u from the cache, %*u different; %u",
                          &pairs, &cached, &read),
              3)
        << line;
    pairs_looked += pairs;
    from_cache += cached;
    decoded += read;
  }
  EXPECT_GT(pairs_looked, 0u) << fmt::format("{}", fmt::join(checks, "\n"));
  EXPECT_EQ(from_cache, pairs_looked) << fmt::format("{}", fmt::join(checks, "\n"));
  EXPECT_EQ(decoded, 0u) << fmt::format("{}", fmt::join(checks, "\n"));
}

// Detailed pictures without a capture time: a 90 % centre crop and a brighter copy of each stay
// with their original.
TEST_F(ScanVerified, CropsAndBrighterCopiesStayWithTheirOriginal) {
  Library library;
  for (std::uint32_t seed = 21; seed <= 32; ++seed) {
    const std::string name = fmt::format("scene{}", seed);
    const Picture pic = scene::draw_scene(640, 480, seed, 0.0, seed);
    auto add = [&](const std::string& role, const Picture& p) {
      write(name + "_" + role, jpeg(p, 90));
      library.add(name + "_" + role, name, role == "original.jpg");
    };
    add("original.jpg", pic);
    add("crop90.jpg", scene::centre_crop(pic, 0.9));
    add("bright.jpg", scene::brighter(pic, 1.15));
  }
  auto run = scan();
  ASSERT_EQ(run.photos.size(), library.picture_of.size());
  // A crop moves the dHash's cells, some beyond the default threshold's distance (up to 12
  // bits here); its pHash stays close, which brings it within reach.
  const auto reach = compare::max_hamming_distance(config::default_config().similarity_threshold);
  int beyond = 0;
  for (const auto& [picture, original] : library.original_of) {
    const auto d = distances(photos() / original, photos() / (picture + "_crop90.jpg"));
    beyond += d.dhash > reach;
    ASSERT_TRUE(d.verified(reach)) << picture << ": " << describe(d);
  }
  EXPECT_GT(beyond, 0);
  expect_copies_grouped_alone(run.groups(), library);
}

// A session: thirty overlapping shots of one wide scene within an hour, panned sideways and at
// stepped exposures, a minute or two apart, then a burst of five frames a second apart. Every
// member of a similar group passes the pair test against the photo the group keeps, and the
// burst is one group.
TEST_F(ScanVerified, SessionGroupsHoldOnlyVerifiedMembers) {
  constexpr std::uint32_t kShots = 30, kW = 640, kH = 480, kStep = 64;
  constexpr std::array<double, 3> kExposure = {1.0, 0.9, 1.1};
  const Picture wide = scene::draw_scene(kW + kStep * (kShots - 1), kH, 31, 0.0, 31);
  std::mt19937 rng(31);
  std::uint64_t taken = 0;
  auto shoot = [&](const std::string& file, const Picture& pic, std::uint64_t at) {
    const auto p = write(file, scene::photo_jpeg(pic, 90, at));
    scene::set_modified(p, scene::capture_unix_secs(at) + 1);
  };
  for (std::uint32_t k = 0; k < kShots; ++k, taken += 60 + rng() % 61) {
    Picture shot = zeph_testing::blank(kW, kH, 3);
    for (std::uint32_t y = 0; y < kH; ++y)
      std::copy_n(wide.at(k * kStep, y), std::size_t{kW} * 3, shot.at(0, y));
    shoot(fmt::format("pan{:02}.jpg", k), scene::brighter(shot, kExposure[k % 3]), taken);
  }
  std::set<std::string> burst;
  for (std::uint32_t k = 0; k < 5; ++k) {
    const std::string file = fmt::format("burst{}.jpg", k);
    shoot(file, scene::draw_scene(kW, kH, 32, 0.002 * k, 32 + k), taken + k);
    burst.insert(file);
  }

  auto run = scan();
  ASSERT_EQ(run.photos.size(), kShots + burst.size());
  const auto reach = compare::max_hamming_distance(config::default_config().similarity_threshold);
  for (const auto& g : run.groups()) {
    if (g.algo == "blake3") continue;
    const StoredHashes kept = stored_hashes(g.photos.front().path);
    for (std::size_t i = 1; i < g.photos.size(); ++i) {
      const PairDistances d = distances(kept, stored_hashes(g.photos[i].path));
      EXPECT_TRUE(d.verified(reach)) << name_of(g.photos[i].path) << " against "
                                     << name_of(g.photos.front().path) << ": " << describe(d);
    }
  }
  const auto groups = member_sets(run.groups());
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [&](const auto& members) {
    return std::includes(members.begin(), members.end(), burst.begin(), burst.end());
  })) << "the burst's frames do not share one group";
}

// The similarity threshold decides an untimed pair whose hashes lie a few bits apart: grouped
// at the default 0.85 (10 bits), apart at 0.99 (1 bit: neither its dHashes nor its pHashes lie
// that close).
TEST_F(ScanVerified, TheThresholdDecidesAMildCopy) {
  const Picture pic = scene::draw_scene(640, 480, 41, 0.0, 41);
  write("original.jpg", jpeg(pic, 90));
  write("mild.jpg", jpeg(scene::blur(scene::centre_crop(pic, 0.96), 2), 90));
  config::Config config = config::default_config();
  ASSERT_EQ(config.similarity_threshold, 0.85f);
  const auto loose = member_sets(scan(config).groups());
  const PairDistances d = distances(photos() / "original.jpg", photos() / "mild.jpg");
  ASSERT_GE(d.dhash, 4u) << describe(d);
  ASSERT_LE(d.dhash, 9u) << describe(d);
  ASSERT_GE(d.phash, 2u) << describe(d);
  EXPECT_EQ(loose, (std::vector<std::set<std::string>>{{"mild.jpg", "original.jpg"}}));

  config.similarity_threshold = 0.99f;
  EXPECT_EQ(member_sets(scan(config).groups()), std::vector<std::set<std::string>>{});
}

}  // namespace
}  // namespace zeph_core::pipeline
