/*
 * Turns a tab-separated list into the CityRecord vector that a GeoIndex is built from.
 * load_cities_tsv reads the file whole and checks its encoding once, then goes line by line, with
 * the helpers splitting each line and parsing its numbers. Fields stay views into the byte buffer
 * until a line is accepted.
 */
#include "geo/cities_tsv.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "decode/file_bytes.h"
#include "json/utf8.h"
#include "log/text.h"

namespace zeph_core::geo {

namespace {

// One leading "+" is part of the number forms the list may use ("+5000", "+25.03"); a
// second sign after it is not.
std::string_view without_plus(std::string_view text) noexcept {
  // from_chars accepts a leading "-" but no "+". Dropping the "+" from "+-5" would let it read as
  // -5, so such text is kept whole and fails to parse.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  return text;
}

// A finite decimal number filling the whole text. NaN and the infinities are refused: one
// such point would make every distance to it NaN.
std::optional<double> parse_coordinate(std::string_view text) noexcept {
  text = without_plus(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Unlike a bad coordinate, a bad count does not end the load: "12abc", "-5" and a value past 64
// bits all give 0.
std::uint64_t parse_population(std::string_view text) noexcept {
  text = without_plus(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Splits at every tab, keeping empty fields.
void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::expected<GeoIndex, std::string> load_cities_tsv(const std::filesystem::path& path) {
  const auto bytes = decode::read_whole_file(path);
  if (!bytes)
    return std::unexpected(
        fmt::format("failed to read geo data {}: {}", decode::path_text(path), bytes.error()));
  // `text` and the fields cut from it point into `bytes`, which must outlive the loop.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Names become labels in every record the page and the reports read.
  if (!json::is_valid_utf8(text))
    return std::unexpected(fmt::format(
        "failed to read geo data {}: stream did not contain valid UTF-8", decode::path_text(path)));

  std::vector<CityRecord> cities;
  std::vector<std::string_view> fields;
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    // Takes away the CR of a CRLF ending, but trailing tabs as well: a line whose last column is
    // empty loses that column and is left with 4 fields.
    const std::string_view line = log::trim_white(text.substr(pos, end - pos));
    // On a last line without a line feed, `pos` ends up one past text.size(), which stops the
    // loop.
    pos = end + 1;
    ++line_no;
    if (line.empty()) continue;

    split_tabs(line, fields);
    if (fields.size() < 5)
      return std::unexpected(fmt::format("geo TSV 第 {} 行欄位唔夠: {}", line_no, line));
    const auto lat = parse_coordinate(log::trim_white(fields[1]));
    if (!lat)
      return std::unexpected(fmt::format("geo TSV 第 {} 行緯度唔係數字: {}", line_no, fields[1]));
    const auto lon = parse_coordinate(log::trim_white(fields[2]));
    if (!lon)
      return std::unexpected(fmt::format("geo TSV 第 {} 行經度唔係數字: {}", line_no, fields[2]));
    // The record wants the region before the coordinates, so the columns go in as 0, 3, 1, 2, 4.
    cities.push_back(CityRecord{std::string(log::trim_white(fields[0])),
                                std::string(log::trim_white(fields[3])), *lat, *lon,
                                parse_population(log::trim_white(fields[4]))});
  }
  if (cities.empty())
    return std::unexpected(fmt::format("geo data {} contains no cities", decode::path_text(path)));
  return GeoIndex(std::move(cities));
}

}  // namespace zeph_core::geo
