/*
 * Turns a parsed list of EXIF fields into typed photo facts and a few hints about the picture's
 * origin. Most lookups ask for one tag in one directory of the primary image and accept it only in
 * the expected type, so a missing and a mistyped field both end as an absent value. The capture
 * time is the exception: it searches the whole field list by itself. No state is kept between
 * calls, and each function works from the same read-only data.
 */
#include "exif/photo_fields.h"

#include <array>
#include <cmath>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.h"

namespace zeph_core::exif {
namespace {

template <typename L>
const L* primary_list(const ExifData& data, std::uint16_t tag, Context ctx) {
  // Null stands for both a missing field and one of another type. The pointer leads into data, so
  // it is valid only as long as data is.
  const Field* f = find_primary(data, tag, ctx);
  return f ? std::get_if<L>(&f->value) : nullptr;
}

std::optional<double> first_quotient(const ExifData& data, std::uint16_t tag, Context ctx) {
  const auto* r = primary_list<Rationals>(data, tag, ctx);
  if (!r || r->values.empty()) return std::nullopt;
  return r->values[0].to_f64();
}

// SHORT or LONG, first value.
std::optional<std::uint32_t> first_integer(const ExifData& data, std::uint16_t tag, Context ctx) {
  // An empty list counts as no value, so values[0] is not reached without an element.
  const Field* f = find_primary(data, tag, ctx);
  if (!f) return std::nullopt;
  if (const auto* s = std::get_if<Shorts>(&f->value); s && !s->values.empty()) return s->values[0];
  if (const auto* l = std::get_if<Longs>(&f->value); l && !l->values.empty()) return l->values[0];
  return std::nullopt;
}

// A quotient clamped to 0 ... 4294967295 and truncated toward zero; not a number gives 0.
std::uint32_t saturate_u32(double q) {
  // Converting a double outside the target's range is undefined, so the limits are tested before
  // the cast. For example 801/2 is 400.5 and gives 400, while 1/0 is infinite and gives
  // 4294967295.
  if (std::isnan(q) || q <= 0) return 0;
  if (q >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(q);
}

std::optional<std::uint32_t> iso_of(const ExifData& data) {
  // The integer types are tried first; RATIONAL is a fallback, so 400/1 also reads as 400.
  if (auto i = first_integer(data, kTagIso, Context::Exif)) return i;
  const auto* r = primary_list<Rationals>(data, kTagIso, Context::Exif);
  if (!r || r->values.empty()) return std::nullopt;
  return saturate_u32(r->values[0].to_f64());
}

// A null ctx accepts any directory. The image index is not looked at, so a thumbnail's field can
// be returned; the first match in list order wins.
const Field* first_with(const ExifData& data, std::uint16_t tag, const Context* ctx) {
  for (const Field& f : data.fields)
    if (f.tag == tag && (!ctx || f.context == *ctx)) return &f;
  return nullptr;
}

// The first character after leading white space (Unicode White_Space), or -1.
UChar32 first_non_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    // U8_NEXT moves i past a whole character and sets c negative for malformed bytes. The sign is
    // tested before the white space lookup, so malformed text ends the scan with a negative result
    // that matches no letter.
    U8_NEXT(s, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return c;
  }
  return -1;
}

}  // namespace

std::optional<double> read_gps(const ExifData& data, std::uint16_t value_tag,
                               std::uint16_t ref_tag) {
  if (data.fields.empty()) return std::nullopt;
  const auto* v = primary_list<Rationals>(data, value_tag, Context::Gps);
  if (!v || v->values.size() < 3) return std::nullopt;
  // For 33, 51 and 54 this is 33 + 0.85 + 0.015 = 33.865 degrees, and a reference of "S" then
  // makes it -33.865. Values after the third are ignored.
  double deg =
      v->values[0].to_f64() + v->values[1].to_f64() / 60.0 + v->values[2].to_f64() / 3600.0;
  if (const auto* ref = primary_list<Ascii>(data, ref_tag, Context::Gps);
      ref && !ref->values.empty()) {
    UChar32 first = first_non_space(util::lossy_utf8(ref->values[0]));
    if (first == 'S' || first == 'W') deg = -deg;
  }
  // One test at the end is enough, because an infinity or a NaN in any of the three parts carries
  // through the sum.
  if (!std::isfinite(deg)) return std::nullopt;
  return deg;
}

std::optional<std::string> capture_time(const ExifData& data) {
  const Context exif = Context::Exif;
  // Presence alone decides which field is used. The type is checked after the choice, so a
  // mistyped DateTimeOriginal gives nothing even when a good DateTime exists.
  const Field* f = first_with(data, kTagDateTimeOriginal, &exif);
  if (!f) f = first_with(data, kTagDateTimeOriginal, nullptr);
  if (!f) f = first_with(data, kTagDateTime, nullptr);
  if (!f) return std::nullopt;
  const auto* a = std::get_if<Ascii>(&f->value);
  if (!a || a->values.empty()) return std::nullopt;
  std::string text = util::lossy_utf8(a->values[0]);
  std::size_t space = text.find(' ');
  // Colons become dashes only before the first space, which leaves the time's colons alone.
  // Without a space the whole text is taken as a date.
  std::size_t date_end = space == std::string::npos ? text.size() : space;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < date_end; ++i) out += text[i] == ':' ? '-' : text[i];
  if (space != std::string::npos) {
    out += 'T';
    out.append(text, space + 1);
  }
  return out;
}

std::optional<std::string> capture_sub_seconds(const ExifData& data) {
  const auto* a = primary_list<Ascii>(data, kTagSubSecTimeOriginal, Context::Exif);
  if (!a || a->values.empty()) return std::nullopt;
  std::string_view text = a->values[0];
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Tested before the zeros are stripped, which keeps two cases apart: blanks alone give nothing,
  // while "000" passes the digit check and becomes a present but empty text.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  while (!text.empty() && text.back() == '0') text.remove_suffix(1);
  return std::string(text);
}

bool names_camera(const ExifData& data) {
  for (const std::uint16_t tag : {kTagMake, kTagModel}) {
    const auto* a = primary_list<Ascii>(data, tag, Context::Tiff);
    // A missing or empty Make does not settle the answer; Model is still tried.
    if (!a || a->values.empty()) continue;
    for (char c : a->values[0])
      if (c != ' ' && c != '\t') return true;
  }
  return false;
}

namespace {

// Lower-case names in the Software tags that editors and converters write.
constexpr std::array<std::string_view, 16> kEditors = {
    "photoshop", "lightroom",    "gimp",        "darktable",     "snapseed",   "imagemagick",
    "paint.net", "affinity",     "capture one", "luminar",       "pixelmator", "rawtherapee",
    "picasa",    "photo editor", "digikam",     "graphicsmagick"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "YYYY:MM:DD HH:MM" of an EXIF time text, which orders as text.
std::optional<std::string> minute_of(const Ascii* a) {
  // Null is accepted so that a lookup's result can be passed straight in. The length test makes
  // sure that both sides of a comparison have the full 16 characters.
  if (!a || a->values.empty() || a->values[0].size() < 16) return std::nullopt;
  return a->values[0].substr(0, 16);
}

}  // namespace

bool marks_edit(const ExifData& data) {
  if (const auto* sw = primary_list<Ascii>(data, kTagSoftware, Context::Tiff);
      sw && !sw->values.empty()) {
    // The table is in lower case, so the name has to be lowered before the search. A match
    // anywhere in the text counts, as "gimp" does in "GIMP 2".
    const std::string name = lower_ascii(sw->values[0]);
    for (const auto editor : kEditors)
      if (name.find(editor) != std::string::npos) return true;
  }
  const auto written = minute_of(primary_list<Ascii>(data, kTagDateTime, Context::Tiff));
  const auto taken = minute_of(primary_list<Ascii>(data, kTagDateTimeOriginal, Context::Exif));
  // Both times are needed, and equal minutes do not count: 12:34:05 and 12:34:59 compare as the
  // same.
  return written && taken && *written > *taken;
}

PhotoExif photo_exif(const ExifData& data) {
  PhotoExif p;
  p.captured_at = capture_time(data);
  auto lat = read_gps(data, kTagGpsLatitude, kTagGpsLatitudeRef);
  auto lon = read_gps(data, kTagGpsLongitude, kTagGpsLongitudeRef);
  // Half a point is dropped, and the altitude is read only once both coordinates exist. An
  // altitude that is not finite is removed alone, so the point survives it.
  if (lat && lon) {
    std::optional<double> alt = first_quotient(data, kTagGpsAltitude, Context::Gps);
    if (alt && !std::isfinite(*alt)) alt.reset();
    p.gps = GpsPosition{*lat, *lon, alt};
  }
  p.iso = iso_of(data);
  // Passed on without a test for finite values: an exposure of 1/0 arrives as infinity, and an
  // f-number of 0/0 as NaN.
  p.shutter_secs = first_quotient(data, kTagExposureTime, Context::Exif);
  p.fnumber = first_quotient(data, kTagFNumber, Context::Exif);
  p.width = first_integer(data, kTagPixelXDimension, Context::Exif);
  p.height = first_integer(data, kTagPixelYDimension, Context::Exif);
  return p;
}

}  // namespace zeph_core::exif
