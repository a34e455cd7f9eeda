/*
 * Exercises the handler from its two text parsers up to whole replies. Table tests pin
 * percent-decoding and the max parameter, and the request tests run against a temporary data
 * directory, so each starts with an empty preview cache. The preview loaders put pictures in the
 * cache, after which the handler must find them through an encoded address. Cache misses are
 * confirmed by the log, as their replies look like those to addresses without a marker.
 */
#include "thumb_protocol/handler.h"

#include <gtest/gtest.h>

#include <cctype>

#include <fmt/format.h>

#include "data_dir/data_dir.h"
#include "decode/magic.h"
#include "preview/load.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_app::thumb_protocol {
namespace {

using zeph_testing::TempDir;

ImageRequest request(std::string scheme, std::string path, std::string query = "") {
  return {std::move(scheme), "localhost", std::move(path), std::move(query)};
}

// Percent-encodes every byte but unreserved ASCII, as the page's encodeURIComponent does.
std::string encode_component(const std::string& s) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values other than EOF, and a byte
  // such as E4 must be printed as "%E4".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

class ImageRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { zeph_core::data_dir::set_data_dir_override(data.path()); }
  // The override is dropped before the data member is destroyed, so later tests are not left
  // pointing at this test's folder.
  void TearDown() override { zeph_core::data_dir::set_data_dir_override(std::nullopt); }
  TempDir data;
};

// In "%%41" the first sign is followed by "%4", which is not two hex digits, so it stays and the
// next triple gives "A".
TEST(PercentDecodePath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"},
      {"%e4%b8%ad", "中"},
      {"%E4%b8%AD", "中"},
      {"%zz", "%zz"},
      {"a%4", "a%4"},
      {"%", "%"},
      {"a+b", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%2Ftmp%2Fa%20b.jpg", "/tmp/a b.jpg"},
      {"C%3A%5CPhotos%5Ca.jpg", "C:\\Photos\\a.jpg"},
      {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_path(in), out) << in;
}

// The first "max=" piece is final even when malformed, so "max=x&max=512" gives 240. There is no
// lower bound, so 0 passes through.
TEST(ParseMaxParam, Table) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 240},
      {"max=", 240},
      {"max=abc", 240},
      {"max=-5", 240},
      {"max=4294967296", 240},
      {"max=+600", 600},
      {"max=5000", 1024},
      {"max=0", 0},
      {"a=1&max=512", 512},
      {"max=x&max=512", 240},
      {"max=12a", 240},
      {"max=+", 240},
      {"max=4294967295", 1024},
      {"maxi=5", 240},
      {"max=%31", 240},
      {"max=320&", 320},
  };
  for (const auto& [query, max] : cases) EXPECT_EQ(parse_max_param(query), max) << query;
}

// Nothing was cached here, so the 200 replies show that the probe is answered before any lookup.
// The %5F address shows that the name is compared after decoding.
TEST_F(ImageRequestTest, ProbeOnBothSchemes) {
  for (const auto& req :
       {request("zeph-thumb", "/thumb/__probe__", "max=16"),
        request("zeph-full", "/full/__probe__"), request("zeph-thumb", "/thumb/%5F_probe__", "")}) {
    auto r = handle_image_request(req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"content-type", "image/png"}, {"cache-control", "no-cache"}}));
    EXPECT_EQ(r.body, std::vector<std::uint8_t>(kProbePng.begin(), kProbePng.end()));
  }
}

TEST_F(ImageRequestTest, ProbeIsAValidPng) {
  auto png = zeph_core::decode::decode_by_magic(kProbePng);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 1u);
  EXPECT_EQ(png->height, 1u);
}

// The first two addresses have nothing after the marker, the next two contain no marker, the two
// for /nowhere.jpg miss the cache, and the last has its marker only in the query, which is not
// searched.
TEST_F(ImageRequestTest, UnservedAddressesAre404WithEmptyBody) {
  zeph_testing::LogCapture log;
  for (const auto& req :
       {request("zeph-thumb", "/thumb/"), request("zeph-full", "/full/"),
        request("zeph-thumb", "/"), request("zeph-thumb", "/thumbs/x"),
        request("zeph-thumb", "/thumb/%2Fnowhere.jpg", "max=240"),
        request("zeph-full", "/full/%2Fnowhere.jpg"), request("zeph-thumb", "", "q=/thumb/x")}) {
    auto r = handle_image_request(req);
    EXPECT_EQ(r.status, 404) << req.path;
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_TRUE(log.contains("thumb raw uri: zeph-thumb://localhost/thumb/%2Fnowhere.jpg?max=240"));
  EXPECT_TRUE(log.contains("thumb request: /nowhere.jpg max=240"));
  EXPECT_TRUE(log.contains("thumb cache MISS: /nowhere.jpg max=240"));
  EXPECT_TRUE(log.contains("full request: /nowhere.jpg"));
  EXPECT_TRUE(log.contains("full cache MISS: /nowhere.jpg"));
}

TEST_F(ImageRequestTest, CachedEntriesAreServedByKind) {
  TempDir photos;
  // The name holds a space, an ampersand, a question mark and a non-ASCII character; left
  // unencoded, the question mark would cut the path short.
  auto photo =
      photos.write("中 a&b?.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(400, 300)));
  const auto thumbs = zeph_core::data_dir::thumbs_dir();
  // The handler only reads the cache, so both previews must be made first, in the folder it looks
  // in.
  ASSERT_TRUE(zeph_core::preview::load_thumbnail_bytes(photo, 240, thumbs));
  ASSERT_TRUE(zeph_core::preview::load_full_image_bytes(photo, thumbs));
  const std::string enc = encode_component(photo.string());

  auto thumb = handle_image_request(request("zeph-thumb", "/thumb/" + enc, "max=240"));
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"content-type", "image/webp"}, {"cache-control", "no-cache"}}));
  // A WebP file is a RIFF container and starts with that tag.
  EXPECT_EQ(std::string(thumb.body.begin(), thumb.body.begin() + 4), "RIFF");
  // Another bucket is not cached.
  EXPECT_EQ(handle_image_request(request("zeph-thumb", "/thumb/" + enc, "max=+600")).status, 404);
  // Scheme and host are not examined: "/full/" on the thumbnail scheme is a full preview.
  auto full = handle_image_request(request("zeph-thumb", "/full/" + enc));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.headers[0].second, "image/jpeg");
  EXPECT_EQ(full.body[0], 0xFF);
  // "/full/" wins over "/thumb/" wherever it stands.
  EXPECT_EQ(handle_image_request(request("zeph-thumb", "/thumb/x/full/" + enc)).headers[0].second,
            "image/jpeg");
}

}  // namespace
}  // namespace zeph_app::thumb_protocol
