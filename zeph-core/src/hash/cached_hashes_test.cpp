#include "hash/cached_hashes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cache/key.h"
#include "cache/session.h"
#include "cache/store.h"
#include "decode/analysis_cache.h"
#include "hash/perceptual.h"
#include "hash/signature.h"
#include "testing/cache_fixture.h"
#include "testing/oriented_photo.h"

namespace zeph_core::hash {
namespace {

using cache::CacheKind;

// Fake full decoder: a horizontal ramp; files named "broken*" do not decode.
std::atomic<int> g_decodes{0};
void install_fake_decoder() {
  g_decodes = 0;
  decode::AnalysisSources s;
  s.embedded_thumbnail = [](const std::filesystem::path&)
      -> std::optional<std::expected<decode::DecodedImage, std::string>> { return std::nullopt; };
  s.full = [](const std::filesystem::path& p) -> std::expected<decode::DecodedImage, std::string> {
    ++g_decodes;
    if (p.filename().string().starts_with("broken"))
      return std::unexpected("decode failed " + p.string() + ": bad data");
    decode::DecodedImage img;
    img.width = 64;
    img.height = 48;
    img.layout = decode::PixelLayout::Gray8;
    img.u8.resize(img.sample_count());
    for (std::size_t i = 0; i < img.u8.size(); ++i)
      img.u8[i] = static_cast<std::uint8_t>(i % 64 * 4);
    return img;
  };
  decode::set_analysis_sources_for_testing(s);
}

std::optional<std::int64_t> cached_int(CacheKind kind, const char* path) {
  const auto v = cache::cache_get(kind, path);
  if (!v) return std::nullopt;
  return std::get<std::int64_t>(*v);
}

class CachedHashes : public zeph_testing::CacheDirTest {};

TEST_F(CachedHashes, ComputesStoresAndThenAnswersFromTheCache) {
  install_fake_decoder();
  const auto h = get_or_compute_hashes("/p/ramp.png");
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->dhash, ~std::uint64_t{0});
  EXPECT_EQ(cached_int(CacheKind::DHash, "/p/ramp.png"), static_cast<std::int64_t>(h->dhash));
  EXPECT_EQ(cached_int(CacheKind::PHash, "/p/ramp.png"), static_cast<std::int64_t>(h->phash));
  EXPECT_EQ(g_decodes.load(), 1);

  // All three cached (never decoded here): the cache answers, nothing is decoded.
  cache::AvgColors c;
  c.v.fill(7);
  cache::cache_put(CacheKind::DHash, "/p/known.jpg", std::nullopt, std::int64_t{-1});
  cache::cache_put(CacheKind::PHash, "/p/known.jpg", std::nullopt, std::int64_t{5});
  cache::cache_put(CacheKind::AvgColors, "/p/known.jpg", std::nullopt, c);
  const auto k = get_or_compute_hashes("/p/known.jpg");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->dhash, ~std::uint64_t{0});
  EXPECT_EQ(k->phash, 5u);
  EXPECT_EQ(k->colors, c);
  EXPECT_EQ(g_decodes.load(), 1);
  EXPECT_EQ(get_or_compute_dhash("/p/known.jpg"), ~std::uint64_t{0});
  EXPECT_EQ(g_decodes.load(), 1);
}

// A decode stores the signature with the hashes; hashes found cached never decode for it, and
// get_or_compute_signature decodes once for a photo that has none, then answers from the cache.
TEST_F(CachedHashes, SignatureIsStoredWithEveryDecodeButNeverDecodedForAlongsideCachedHashes) {
  install_fake_decoder();
  const auto cold = get_or_compute_hashes("/p/cold.png");
  ASSERT_TRUE(cold.has_value()) << cold.error();
  EXPECT_EQ(g_decodes.load(), 1);
  const auto analysis = decode::decode_for_analysis("/p/cold.png");  // the memo: no decode
  ASSERT_TRUE(analysis.has_value());
  const auto expected = compute_picture_signature(*analysis->image);
  EXPECT_EQ(cold->signature, expected);
  EXPECT_EQ(cache::cache_get(CacheKind::Signature, "/p/cold.png"), cache::CacheValue(expected));
  EXPECT_EQ(cache::cache_get(CacheKind::AvgColors, "/p/cold.png"),
            cache::CacheValue(analysis->colors));
  EXPECT_TRUE(cached_int(CacheKind::DHash, "/p/cold.png"));
  EXPECT_TRUE(cached_int(CacheKind::PHash, "/p/cold.png"));
  EXPECT_EQ(get_or_compute_signature("/p/cold.png"), expected);
  EXPECT_EQ(g_decodes.load(), 1);

  // Hashes cached by an earlier version, which stored no signature.
  cache::cache_put(CacheKind::DHash, "/p/warm.jpg", std::nullopt, std::int64_t{3});
  cache::cache_put(CacheKind::PHash, "/p/warm.jpg", std::nullopt, std::int64_t{4});
  cache::cache_put(CacheKind::AvgColors, "/p/warm.jpg", std::nullopt, cache::AvgColors{});
  const auto warm = get_or_compute_hashes("/p/warm.jpg");
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(warm->dhash, 3u);
  EXPECT_EQ(warm->signature, std::nullopt);
  EXPECT_EQ(g_decodes.load(), 1);
  const auto sig = get_or_compute_signature("/p/warm.jpg");
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_EQ(g_decodes.load(), 2);
  EXPECT_EQ(*sig, expected);  // the fake decodes every file to the same picture
  EXPECT_EQ(get_or_compute_hashes("/p/warm.jpg")->signature, expected);
  EXPECT_EQ(get_or_compute_signature("/p/warm.jpg"), expected);
  EXPECT_EQ(g_decodes.load(), 2);

  // A cached signature is kept when the hashes need a decode.
  cache::PictureSignature stored;
  stored.v.fill(77);
  cache::cache_put(CacheKind::Signature, "/p/half.png", std::nullopt, stored);
  EXPECT_EQ(get_or_compute_hashes("/p/half.png")->signature, stored);
  EXPECT_EQ(g_decodes.load(), 3);

  const auto broken = get_or_compute_signature("/p/broken.png");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "decode failed /p/broken.png: bad data");
  EXPECT_EQ(cache::cache_get(CacheKind::Signature, "/p/broken.png"), std::nullopt);
}

TEST_F(CachedHashes, MissingColoursDecodeButKeepTheCachedHashes) {
  install_fake_decoder();
  cache::cache_put(CacheKind::DHash, "/p/half.jpg", std::nullopt, std::int64_t{11});
  cache::cache_put(CacheKind::PHash, "/p/half.jpg", std::nullopt, std::int64_t{22});
  const auto h = get_or_compute_hashes("/p/half.jpg");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(g_decodes.load(), 1);
  EXPECT_EQ(h->dhash, 11u);  // used as found, not recomputed
  EXPECT_EQ(h->phash, 22u);
  EXPECT_EQ(cached_int(CacheKind::DHash, "/p/half.jpg"), 11);
  const auto a = decode::decode_for_analysis("/p/half.jpg");
  EXPECT_EQ(h->colors, a->colors);  // from the fresh analysis
}

TEST_F(CachedHashes, UndecodableFileStoresNothing) {
  install_fake_decoder();
  const auto h = get_or_compute_hashes("/p/broken.jpg");
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "decode failed /p/broken.jpg: bad data");
  EXPECT_FALSE(cached_int(CacheKind::DHash, "/p/broken.jpg").has_value());
  EXPECT_FALSE(cached_int(CacheKind::PHash, "/p/broken.jpg").has_value());
  const auto d = get_or_compute_dhash("/p/broken.jpg");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), h.error());
  EXPECT_EQ(g_decodes.load(), 2);  // tried again
}

TEST_F(CachedHashes, DhashAloneIsComputedAndStored) {
  install_fake_decoder();
  const auto d = get_or_compute_dhash("/p/ramp2.png");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, ~std::uint64_t{0});
  EXPECT_EQ(cached_int(CacheKind::DHash, "/p/ramp2.png"), -1);
  EXPECT_FALSE(cached_int(CacheKind::PHash, "/p/ramp2.png").has_value());
}

// Rows stored before pictures were analysed turned by their orientation tag still describe a
// photo that needs no turning: it takes them over without a decode. A tagged photo, and an
// AVIF (whose own rotation is applied now), is analysed anew.
TEST_F(CachedHashes, RowsFromBeforeTheTurnHoldOnlyForPhotosThatNeedNone) {
  install_fake_decoder();
  const auto seen = zeph_testing::gradient(48, 32);
  struct Case {
    const char* name;
    std::string bytes;
    bool taken_over;
  } cases[] = {
      {"plain.jpg", zeph_testing::encode_jpeg(seen), true},
      {"normal.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Normal), true},
      {"turned.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::Rotate90), false},
      {"mirrored.jpg", zeph_testing::tagged_jpeg(seen, exif::Orientation::MirrorLeftRight), false},
      {"photo.avif", "AVIF bytes of no matter", false},
  };
  cache::AvgColors old_colors;
  old_colors.v.fill(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = data_dir() / c.name;
    zeph_testing::photo_detail::write_bytes(path, c.bytes);
    const auto key = cache::cache_key("file", path, cache::UNTURNED_HASH_ALGO_VERSION);
    cache::write_cache_row_direct(CacheKind::DHash, key, std::nullopt, std::int64_t{101});
    cache::write_cache_row_direct(CacheKind::PHash, key, std::nullopt, std::int64_t{202});
    cache::write_cache_row_direct(CacheKind::AvgColors, key, std::nullopt, old_colors);
    const int decodes = g_decodes.load();
    const auto h = get_or_compute_hashes(path);
    ASSERT_TRUE(h.has_value()) << h.error();
    if (c.taken_over) {
      EXPECT_EQ(h->dhash, 101u);
      EXPECT_EQ(h->phash, 202u);
      EXPECT_EQ(h->colors, old_colors);
      EXPECT_EQ(g_decodes.load(), decodes);
      EXPECT_EQ(cached_int(CacheKind::DHash, path.c_str()), 101);  // now under the current key
      EXPECT_EQ(cached_int(CacheKind::PHash, path.c_str()), 202);
    } else {
      EXPECT_NE(h->dhash, 101u);  // the fake picture's, as the tag turns it
      EXPECT_EQ(g_decodes.load(), decodes + 1);
    }
  }
  // The dHash alone, and only when every missing value is there.
  const auto plain = data_dir() / "dhash-only.jpg";
  zeph_testing::photo_detail::write_bytes(plain, zeph_testing::encode_jpeg(seen));
  cache::write_cache_row_direct(CacheKind::DHash,
                                cache::cache_key("file", plain, cache::UNTURNED_HASH_ALGO_VERSION),
                                std::nullopt, std::int64_t{303});
  const int decodes = g_decodes.load();
  EXPECT_EQ(get_or_compute_dhash(plain), 303u);
  EXPECT_EQ(g_decodes.load(), decodes);
  const auto all = get_or_compute_hashes(plain);  // no old pHash: analysed, the dHash kept
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->dhash, 303u);
  EXPECT_EQ(g_decodes.load(), decodes + 1);
}

}  // namespace
}  // namespace zeph_core::hash
