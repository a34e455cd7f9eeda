/*
 * Turns capture-time texts into signed seconds that can be compared and subtracted. A text is
 * split at its separators, the first six pieces are read as unsigned decimals, and the date among
 * them becomes a day count that is scaled to seconds before the clock time is added. Photos
 * without a readable time drop out when a list is collected. The functions share no state.
 */
#include "compare/capture_time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

namespace zeph_core::compare {
namespace {

bool is_capture_time_separator(char c) {
  return c == '-' || c == 'T' || c == ':' || c == ' ';
}

// Two's-complement wrapping: the results of absurd dates are unspecified but never undefined.
std::int64_t wadd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wsub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wmul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::optional<std::int64_t> parse_piece(std::string_view piece) {
  // std::from_chars takes no leading "+", so one is dropped here; the digit check below then
  // refuses a second one.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_capture_time(std::string_view text) noexcept {
  const std::vector<std::string_view> pieces = split_capture_time_text(text);
  // Pieces past the sixth are never read, so a "-09:00" tail does not shift the result.
  if (pieces.size() < 6) return std::nullopt;
  std::array<std::int64_t, 6> f{};
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto v = parse_piece(pieces[i]);
    if (!v) return std::nullopt;
    f[i] = *v;
  }
  const std::int64_t days = exif_days_from_civil(f[0], f[1], f[2]);
  std::int64_t s = wmul(days, 86400);
  s = wadd(s, wmul(f[3], 3600));
  s = wadd(s, wmul(f[4], 60));
  return wadd(s, f[5]);
}

std::int64_t exif_days_from_civil(std::int64_t year, std::int64_t month,
                                  std::int64_t day) noexcept {
  // Years run from March here, which puts the leap day last: January and February count to the
  // year before.
  const std::int64_t y = month < 3 ? wsub(year, 1) : year;
  // Rounds down instead of toward zero: y = -1 gives (-1 - 399) / 400 = -1, which leaves yoe at
  // 399.
  const std::int64_t era = (y >= 0 ? y : wsub(y, 399)) / 400;
  const std::int64_t yoe = wsub(y, wmul(era, 400));  // 0..399 unless y is absurd
  const std::int64_t doy = wsub(wadd((153 * (wadd(month, 9) % 12) + 2) / 5, day), 1);
  const std::int64_t doe = wadd(wsub(wadd(wmul(yoe, 365), yoe / 4), yoe / 100), doy);
  // For 2000-03-01 era is 5 and doe is 0, so the result is 5 * 146097 - 719468 = 11017.
  return wsub(wadd(wmul(era, 146097), doe), 719468);
}

std::vector<std::string_view> split_capture_time_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_capture_time_separator(text[i])) continue;
    // The pieces are views into `text`, whose characters must outlive them.
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::int64_t> collect_capture_seconds(std::span<const model::PhotoFile> photos) {
  std::vector<std::int64_t> out;
  for (const auto& p : photos)
    if (p.captured_at)
      if (auto s = parse_capture_time(*p.captured_at)) out.push_back(*s);
  return out;
}

void sort_capture_seconds(std::vector<std::int64_t>& seconds) {
  std::sort(seconds.begin(), seconds.end());
}

}  // namespace zeph_core::compare
