// The photo facts taken from EXIF fields: capture time, GPS point, ISO, exposure time,
// f-number and pixel dimensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exif/exif.h"

namespace zeph_core::exif {

struct GpsPosition {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt_m;
};

struct PhotoExif {
  std::optional<std::string> captured_at;
  std::optional<GpsPosition> gps;
  std::optional<std::uint32_t> iso;
  std::optional<double> shutter_secs;
  std::optional<double> fnumber;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// Tags read for the photo facts.
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kTagDateTime = 0x0132;
inline constexpr std::uint16_t kTagGpsLatitudeRef = 0x0001;
inline constexpr std::uint16_t kTagGpsLatitude = 0x0002;
inline constexpr std::uint16_t kTagGpsLongitudeRef = 0x0003;
inline constexpr std::uint16_t kTagGpsLongitude = 0x0004;
inline constexpr std::uint16_t kTagGpsAltitude = 0x0006;
inline constexpr std::uint16_t kTagIso = 0x8827;
inline constexpr std::uint16_t kTagExposureTime = 0x829A;
inline constexpr std::uint16_t kTagFNumber = 0x829D;
inline constexpr std::uint16_t kTagPixelXDimension = 0xA002;
inline constexpr std::uint16_t kTagPixelYDimension = 0xA003;
inline constexpr std::uint16_t kTagSubSecTimeOriginal = 0x9291;
inline constexpr std::uint16_t kTagMake = 0x010F;
inline constexpr std::uint16_t kTagModel = 0x0110;
inline constexpr std::uint16_t kTagSoftware = 0x0131;

// Degrees from a GPS value tag (RATIONAL, at least 3 values: a + b/60 + c/3600) and its
// reference tag (a first character "S" or "W", upper case only, negates), both in the primary
// image's GPS directory. Nothing when the value tag is missing, mistyped or short, and when
// the result is not finite (zero denominators, written by devices without a fix).
std::optional<double> read_gps(const ExifData& data, std::uint16_t value_tag,
                               std::uint16_t ref_tag);

// The capture-time text ("2023:05:01 12:34:56" becomes "2023-05-01T12:34:56"): the first
// DateTimeOriginal of the EXIF directory, else the first anywhere, else the first DateTime.
// Nothing when there is none or the chosen field is not ASCII with at least one string.
std::optional<std::string> capture_time(const ExifData& data);

// The fraction of a second of the capture time: SubSecTimeOriginal of the primary image's
// EXIF directory, as its significant digits ("5", "50" and "500" all give "5"; "000" gives the
// empty text). Nothing when the tag is missing, not ASCII, empty or not decimal digits (blanks
// around the digits are allowed, as cameras pad the field). Not part of the photo facts: only
// the keep order reads it, to tell a burst's frames from copies of one frame.
std::optional<std::string> capture_sub_seconds(const ExifData& data);

// Whether the primary image's IFD0 names the camera: a Make or Model that is ASCII and not
// blank. Cameras write them; converters, exports and messengers often drop them. Not part of
// the photo facts: only the keep order reads it.
bool names_camera(const ExifData& data);

// Whether the primary image's IFD0 shows a program's edit after the capture: a Software tag
// naming a photo editor, or a DateTime (the file's modification time as written) in a later
// minute than DateTimeOriginal. Cameras write their firmware as Software and DateTime equal
// to the capture time. Not part of the photo facts: only the keep order reads it.
bool marks_edit(const ExifData& data);

// Every photo fact; each one that is missing, mistyped or empty is absent.
PhotoExif photo_exif(const ExifData& data);

}  // namespace zeph_core::exif
