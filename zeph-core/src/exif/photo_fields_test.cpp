/*
 * Checks how EXIF fields become photo facts, mostly through tables of hand-built field lists with
 * the expected result beside each. The helpers build a field from its tag, directory, value and
 * image index, so a case can misplace or mistype exactly one thing. Each table runs in a loop that
 * prints the case name on failure and goes on to the next. The last test takes the longer way: it
 * writes a TIFF block, parses it and reads the facts from the parsed data.
 */
#include "exif/photo_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/tiff_writer.h"

namespace zeph_core::exif {
namespace {

using C = Context;

// Image 0 is the primary image, which most cases want, so it is the default; a case passes 1 to
// place the field in the thumbnail.
Field f(std::uint16_t tag, C ctx, Value v, std::uint32_t image = 0) {
  return Field{tag, ctx, image, std::move(v)};
}
// Naming the list type here lets the tables write a quotient as {{400, 1}} and still get the
// unsigned RATIONAL type and not SRATIONAL.
Rationals rat(std::initializer_list<Rational> v) {
  return Rationals{v};
}
Ascii asc(std::initializer_list<std::string> v) {
  return Ascii{v};
}

TEST(PhotoExif, IsoByTypeAndPlace) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::optional<std::uint32_t> iso;
  };
  // The RATIONAL cases cover both limits of the conversion to 32 bits: 1/0 is infinite and clamps
  // to 4294967295, 0/0 is not a number and gives 0, and 1/3 loses its fraction and gives 0 as
  // well. The last two cases hold a valid 400 in the wrong directory or the wrong image, so an
  // absent result shows that the place was refused.
  std::vector<Case> cases = {
      {"SHORT", {f(kTagIso, C::Exif, Shorts{{400}})}, 400},
      {"LONG", {f(kTagIso, C::Exif, Longs{{70000}})}, 70000},
      {"SHORT list takes the first", {f(kTagIso, C::Exif, Shorts{{200, 800}})}, 200},
      {"RATIONAL 400/1", {f(kTagIso, C::Exif, rat({{400, 1}}))}, 400},
      {"RATIONAL 801/2 truncates", {f(kTagIso, C::Exif, rat({{801, 2}}))}, 400},
      {"RATIONAL 1/0 clamps high", {f(kTagIso, C::Exif, rat({{1, 0}}))}, 4294967295u},
      {"RATIONAL 0/0 gives 0", {f(kTagIso, C::Exif, rat({{0, 0}}))}, 0},
      {"RATIONAL max/1", {f(kTagIso, C::Exif, rat({{4294967295u, 1}}))}, 4294967295u},
      {"RATIONAL 1/3 truncates to 0", {f(kTagIso, C::Exif, rat({{1, 3}}))}, 0},
      {"ASCII is absent", {f(kTagIso, C::Exif, asc({"400"}))}, std::nullopt},
      {"SSHORT is absent", {f(kTagIso, C::Exif, SShorts{{400}})}, std::nullopt},
      {"empty SHORT list", {f(kTagIso, C::Exif, Shorts{})}, std::nullopt},
      {"empty RATIONAL list", {f(kTagIso, C::Exif, Rationals{})}, std::nullopt},
      {"main directory, not EXIF", {f(kTagIso, C::Tiff, Shorts{{400}})}, std::nullopt},
      {"thumbnail image only", {f(kTagIso, C::Exif, Shorts{{400}}, 1)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(photo_exif(ExifData{c.fields}).iso, c.iso) << c.name;
}

TEST(PhotoExif, QuotientsAndDimensionsByType) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Field field;
    std::optional<double> shutter, fnumber;
    std::optional<std::uint32_t> width, height;
  };
  // An empty pair of braces in the last four columns means that the fact is absent. The first case
  // has a second quotient, 9/9, which must be ignored: only 1/250 = 0.004 counts. The width
  // accepts SHORT and LONG but not RATIONAL, unlike the ISO value, which accepts all three.
  std::vector<Case> cases = {
      {"exposure 1/250", f(kTagExposureTime, C::Exif, rat({{1, 250}, {9, 9}})), 0.004, {}, {}, {}},
      {"exposure n/0 is infinite", f(kTagExposureTime, C::Exif, rat({{1, 0}})), inf, {}, {}, {}},
      {"exposure SHORT", f(kTagExposureTime, C::Exif, Shorts{{1}}), {}, {}, {}, {}},
      {"exposure empty", f(kTagExposureTime, C::Exif, Rationals{}), {}, {}, {}, {}},
      {"exposure SRATIONAL", f(kTagExposureTime, C::Exif, SRationals{{{1, 250}}}), {}, {}, {}, {}},
      {"f-number 28/10", f(kTagFNumber, C::Exif, rat({{28, 10}})), {}, 2.8, {}, {}},
      {"f-number in GPS directory", f(kTagFNumber, C::Gps, rat({{28, 10}})), {}, {}, {}, {}},
      {"width LONG", f(kTagPixelXDimension, C::Exif, Longs{{4000}}), {}, {}, 4000u, {}},
      {"width SHORT", f(kTagPixelXDimension, C::Exif, Shorts{{640}}), {}, {}, 640u, {}},
      {"width RATIONAL", f(kTagPixelXDimension, C::Exif, rat({{640, 1}})), {}, {}, {}, {}},
      {"width empty", f(kTagPixelXDimension, C::Exif, Longs{}), {}, {}, {}, {}},
      {"height SHORT", f(kTagPixelYDimension, C::Exif, Shorts{{480}}), {}, {}, {}, 480u},
      {"height in main directory", f(kTagPixelYDimension, C::Tiff, Shorts{{480}}), {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case holds a single field, so the three facts it does not mention are also checked to
    // be absent.
    PhotoExif p = photo_exif(ExifData{{c.field}});
    EXPECT_EQ(p.shutter_secs, c.shutter) << c.name;
    EXPECT_EQ(p.fnumber, c.fnumber) << c.name;
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
  }
  // Kept out of the table because a NaN is unequal even to itself, so the equality checks above
  // could not confirm it.
  auto nan = photo_exif(ExifData{{f(kTagFNumber, C::Exif, rat({{0, 0}}))}}).fnumber;
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PhotoExif, CaptureTimePrecedenceAndText) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::optional<std::string> want;
  };
  // The two samples differ in every part of the date and time, so the result tells which field was
  // chosen.
  const Field dto = f(kTagDateTimeOriginal, C::Exif, asc({"2023:05:01 12:34:56"}));
  const Field dt = f(kTagDateTime, C::Tiff, asc({"2020:01:02 03:04:05"}));
  // List order must not matter between the two tags, so some cases put DateTime first. It is the
  // presence of the original that blocks the fallback: as UNDEFINED, or as ASCII without strings,
  // it still hides the valid DateTime behind it. An empty string differs from no string, since it
  // gives a present, empty text. In the malformed case the byte 0xFF turns into the three bytes of
  // U+FFFD, and the colon after it still becomes a dash.
  std::vector<Case> cases = {
      {"original", {dto}, "2023-05-01T12:34:56"},
      {"original before DateTime", {dt, dto}, "2023-05-01T12:34:56"},
      {"DateTime alone", {dt}, "2020-01-02T03:04:05"},
      {"DateTime of the thumbnail",
       {f(kTagDateTime, C::Tiff, asc({"1999:09:09 09:09:09"}), 1)},
       "1999-09-09T09:09:09"},
      {"original in EXIF wins over one elsewhere",
       {f(kTagDateTimeOriginal, C::Tiff, asc({"2001:01:01 00:00:00"})), dto},
       "2023-05-01T12:34:56"},
      {"original outside EXIF before DateTime",
       {dt, f(kTagDateTimeOriginal, C::Tiff, asc({"2001:01:01 00:00:00"}))},
       "2001-01-01T00:00:00"},
      {"mistyped original: no fallback to DateTime",
       {f(kTagDateTimeOriginal, C::Exif, Undefined{{'2', '0'}}), dt},
       std::nullopt},
      {"original without strings: no fallback",
       {f(kTagDateTimeOriginal, C::Exif, Ascii{}), dt},
       std::nullopt},
      {"no space: colons only", {f(kTagDateTime, C::Tiff, asc({"2023:05:01"}))}, "2023-05-01"},
      {"empty text is present", {f(kTagDateTime, C::Tiff, asc({""}))}, ""},
      {"only the first space splits",
       {f(kTagDateTime, C::Tiff, asc({"2023:05:01 12:34:56 extra:x"}))},
       "2023-05-01T12:34:56 extra:x"},
      {"first string of several",
       {f(kTagDateTime, C::Tiff, asc({"2023:05:01", "x"}))},
       "2023-05-01"},
      {"invalid UTF-8 replaced",
       {f(kTagDateTime, C::Tiff, asc({"20\xff:01"}))},
       "20\xEF\xBF\xBD-01"},
      {"none", {f(kTagIso, C::Exif, Shorts{{1}})}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_time(ExifData{c.fields}), c.want) << c.name;
}

TEST(PhotoExif, CaptureSubSecondsAsSignificantDigits) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::optional<std::string> want;
  };
  // The defaults describe the one place where the tag is accepted, so a case names a directory or
  // an image only to get it wrong.
  const auto sub = [](Value v, C ctx = C::Exif, std::uint32_t image = 0) {
    return f(kTagSubSecTimeOriginal, ctx, std::move(v), image);
  };
  // The expected empty text and the expected absent value are different results: "000" is a known
  // fraction of zero, while blanks or an empty string say nothing. Zeros are cut only at the end
  // and blanks only around the digits, so " 42  " gives "42".
  std::vector<Case> cases = {
      {"milliseconds", {sub(asc({"123"}))}, "123"},
      {"trailing zeros say nothing", {sub(asc({"500"}))}, "5"},
      {"one digit", {sub(asc({"5"}))}, "5"},
      {"zero is a sub-second too", {sub(asc({"000"}))}, ""},
      {"blank padding", {sub(asc({" 42  "}))}, "42"},
      {"only blanks", {sub(asc({"   "}))}, std::nullopt},
      {"empty", {sub(asc({""}))}, std::nullopt},
      {"no strings", {sub(Ascii{})}, std::nullopt},
      {"not digits", {sub(asc({"12a"}))}, std::nullopt},
      {"a sign is no digit", {sub(asc({"-5"}))}, std::nullopt},
      {"mistyped", {sub(Shorts{{5}})}, std::nullopt},
      {"outside the EXIF directory", {sub(asc({"5"}), C::Tiff)}, std::nullopt},
      {"of the thumbnail", {sub(asc({"5"}), C::Exif, 1)}, std::nullopt},
      {"none", {f(kTagDateTimeOriginal, C::Exif, asc({"2023:05:01 12:34:56"}))}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_sub_seconds(ExifData{c.fields}), c.want) << c.name;
}

TEST(PhotoExif, TheCameraIsNamedByANonBlankMakeOrModelOfTheMainImage) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    bool want;
  };
  // One non-blank character in either tag is enough. The blank make followed by a model checks
  // that the search goes on after the first tag fails, and the tab in the blank case checks that
  // spaces are not the only blanks.
  std::vector<Case> cases = {
      {"make", {f(kTagMake, C::Tiff, asc({"Canon"}))}, true},
      {"model alone", {f(kTagModel, C::Tiff, asc({"Pixel 8"}))}, true},
      {"a blank make, a model",
       {f(kTagMake, C::Tiff, asc({"  "})), f(kTagModel, C::Tiff, asc({"X"}))},
       true},
      {"blank", {f(kTagMake, C::Tiff, asc({" \t "}))}, false},
      {"empty", {f(kTagMake, C::Tiff, asc({""})), f(kTagModel, C::Tiff, Ascii{})}, false},
      {"mistyped", {f(kTagMake, C::Tiff, Shorts{{5}})}, false},
      {"of the thumbnail", {f(kTagMake, C::Tiff, asc({"Canon"}), 1)}, false},
      {"only a capture time",
       {f(kTagDateTimeOriginal, C::Exif, asc({"2023:05:01 12:34:56"}))},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_camera(ExifData{c.fields}), c.want) << c.name;
}

TEST(PhotoExif, GpsRule) {
  // The latitude is 35 + 0.5 + 0.01 = 35.51 degrees. The longitude carries a fourth value, 7/1,
  // which must not change its 139.75 degrees.
  const Field lat = f(kTagGpsLatitude, C::Gps, rat({{35, 1}, {30, 1}, {36, 1}}));
  const Field lon = f(kTagGpsLongitude, C::Gps, rat({{139, 1}, {45, 1}, {0, 1}, {7, 1}}));
  const double lat_deg = 35 + 30 / 60.0 + 36 / 3600.0, lon_deg = 139 + 45 / 60.0;
  auto ref = [](std::uint16_t tag, Value v) { return f(tag, C::Gps, std::move(v)); };
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::optional<double> lat, lon;
  };
  // The references decide the sign and nothing else, so a mistyped or empty one leaves the value
  // positive and does not remove it. The bytes before the "W" encode U+3000, a space outside
  // ASCII, which the trimming has to know as well. Most later cases damage the latitude alone and
  // expect the longitude to be read as before. A latitude of 200 is passed through, since no range
  // is enforced.
  std::vector<Case> cases = {
      {"no references: positive", {lat, lon}, lat_deg, lon_deg},
      {"S and W negate",
       {ref(kTagGpsLatitudeRef, asc({"S"})), lat, ref(kTagGpsLongitudeRef, asc({"W"})), lon},
       -lat_deg,
       -lon_deg},
      {"lower-case s and w do not",
       {ref(kTagGpsLatitudeRef, asc({"s"})), lat, ref(kTagGpsLongitudeRef, asc({"w"})), lon},
       lat_deg,
       lon_deg},
      {"white space trimmed, first letter counts",
       {ref(kTagGpsLatitudeRef, asc({"  South "})), lat,
        ref(kTagGpsLongitudeRef, asc({"\xe3\x80\x80W"})), lon},
       -lat_deg,
       -lon_deg},
      {"N and E stay positive",
       {ref(kTagGpsLatitudeRef, asc({"N"})), lat, ref(kTagGpsLongitudeRef, asc({"E"})), lon},
       lat_deg,
       lon_deg},
      {"reference mistyped or empty",
       {ref(kTagGpsLatitudeRef, Bytes{{'S'}}), lat, ref(kTagGpsLongitudeRef, Ascii{}), lon},
       lat_deg,
       lon_deg},
      {"latitude without longitude", {lat}, lat_deg, std::nullopt},
      {"two values are too few",
       {f(kTagGpsLatitude, C::Gps, rat({{35, 1}, {30, 1}})), lon},
       std::nullopt,
       lon_deg},
      {"SRATIONAL is mistyped",
       {f(kTagGpsLatitude, C::Gps, SRationals{{{35, 1}, {0, 1}, {0, 1}}}), lon},
       std::nullopt,
       lon_deg},
      {"0/0 (no fix) is no value",
       {f(kTagGpsLatitude, C::Gps, rat({{0, 0}, {0, 0}, {0, 0}})), lon},
       std::nullopt,
       lon_deg},
      {"n/0 is no value",
       {f(kTagGpsLatitude, C::Gps, rat({{35, 0}, {0, 1}, {0, 1}})), lon},
       std::nullopt,
       lon_deg},
      {"outside the GPS directory",
       {f(kTagGpsLatitude, C::Tiff, lat.value), lon},
       std::nullopt,
       lon_deg},
      {"thumbnail image only",
       {f(kTagGpsLatitude, C::Gps, lat.value, 1), lon},
       std::nullopt,
       lon_deg},
      {"no range check",
       {f(kTagGpsLatitude, C::Gps, rat({{200, 1}, {0, 1}, {0, 1}})), lon},
       200.0,
       lon_deg},
  };
  for (const Case& c : cases) {
    ExifData d{c.fields};
    EXPECT_EQ(read_gps(d, kTagGpsLatitude, kTagGpsLatitudeRef), c.lat) << c.name;
    EXPECT_EQ(read_gps(d, kTagGpsLongitude, kTagGpsLongitudeRef), c.lon) << c.name;
    PhotoExif p = photo_exif(d);
    // Here c.lat and c.lon are tested for presence, not for their values: a point needs both
    // coordinates.
    EXPECT_EQ(p.gps.has_value(), c.lat && c.lon) << c.name;
  }
  // A list without fields gives no value.
  EXPECT_FALSE(read_gps(ExifData{}, kTagGpsLatitude, kTagGpsLatitudeRef));
}

TEST(PhotoExif, AltitudeNeverNegatedAndAbsentWhenNotFinite) {
  const Field lat = f(kTagGpsLatitude, C::Gps, rat({{1, 1}, {0, 1}, {0, 1}}));
  const Field lon = f(kTagGpsLongitude, C::Gps, rat({{2, 1}, {0, 1}, {0, 1}}));
  // Present in each case of this test, so 123.4 coming out positive shows that the reference does
  // not change the sign.
  const Field below = f(0x0005, C::Gps, Bytes{{1}});  // altitude reference: below sea level
  // Calling value() throws when there is no point, so a lost point fails the test and cannot pass
  // for a missing altitude.
  auto alt_of = [&](Value v) {
    return photo_exif(ExifData{{lat, lon, below, f(kTagGpsAltitude, C::Gps, std::move(v))}})
        .gps.value()
        .alt_m;
  };
  EXPECT_EQ(alt_of(rat({{1234, 10}})), 123.4);
  // Both zero denominators have to lose the altitude alone: 5/0 is infinite, 0/0 is not a number,
  // and the point itself must remain.
  EXPECT_EQ(alt_of(rat({{5, 0}})), std::nullopt);
  EXPECT_EQ(alt_of(rat({{0, 0}})), std::nullopt);
  EXPECT_EQ(alt_of(Shorts{{12}}), std::nullopt);
  EXPECT_EQ(alt_of(Rationals{}), std::nullopt);
  // Altitude without a point is not read.
  EXPECT_FALSE(photo_exif(ExifData{{lat, f(kTagGpsAltitude, C::Gps, rat({{1, 1}}))}}).gps);
}

TEST(PhotoExif, FromAWrittenBlock) {
  zeph_testing::TiffIfd gps, exif, ifd0;
  gps.ascii(kTagGpsLatitudeRef, "S")
      .rationals(kTagGpsLatitude, {{33, 1}, {51, 1}, {54, 1}})
      .ascii(kTagGpsLongitudeRef, "E")
      .rationals(kTagGpsLongitude, {{151, 1}, {12, 1}, {36, 1}})
      .rationals(kTagGpsAltitude, {{58, 1}});
  // Type 7 is UNDEFINED, so the capture time has the right text in the wrong type. The ISO value
  // is written as RATIONAL and the two dimensions as LONG and SHORT, which takes the accepted
  // types through the parser too.
  exif.rationals(kTagIso, {{400, 1}})
      .rationals(kTagExposureTime, {{1, 125}})
      .rationals(kTagFNumber, {{56, 10}})
      .raw(kTagDateTimeOriginal, 7, "2023:05:01 12:34:56")
      .longs(kTagPixelXDimension, {6000})
      .shorts(kTagPixelYDimension, {4000});
  // The two sub-directories hang from the main directory under their pointer tags, 0x8769 for EXIF
  // and 0x8825 for GPS. Its DateTime is valid, yet it must not stand in for the mistyped original.
  ifd0.ascii(kTagDateTime, "2024:01:01 00:00:00").sub(0x8769, exif).sub(0x8825, gps);
  // The same directories are written in both byte orders and must give identical facts.
  for (bool big : {false, true}) {
    std::string tiff = zeph_testing::TiffWriter(big).build({ifd0});
    auto data = read_exif_bytes({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()});
    // Stops the test here on failure, because the next line dereferences data.
    ASSERT_TRUE(data);
    PhotoExif p = photo_exif(*data);
    EXPECT_EQ(p.captured_at, std::nullopt);  // DateTimeOriginal is UNDEFINED here
    ASSERT_TRUE(p.gps);
    // The expected value is about -33.865; the comparison allows for a few units of rounding in
    // the last place.
    EXPECT_DOUBLE_EQ(p.gps->lat, -(33 + 51 / 60.0 + 54 / 3600.0));
    EXPECT_DOUBLE_EQ(p.gps->lon, 151 + 12 / 60.0 + 36 / 3600.0);
    EXPECT_EQ(p.gps->alt_m, 58.0);
    EXPECT_EQ(p.iso, 400u);
    EXPECT_EQ(p.shutter_secs, 1.0 / 125);
    // Dividing 56 by 10 rounds to the same double as the literal 5.6, so exact equality can be
    // used.
    EXPECT_EQ(p.fnumber, 5.6);
    EXPECT_EQ(p.width, 6000u);
    EXPECT_EQ(p.height, 4000u);
  }
}

}  // namespace
}  // namespace zeph_core::exif
