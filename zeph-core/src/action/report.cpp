/*
 * Builds one self-contained HTML page that shows, per similarity group, the photos kept and those
 * bound for the trash, and writes it to an export file. The keep set of each group is worked out
 * once, and the totals, the thumbnail plan and the figures all read it. Thumbnails are planned and
 * made before the page is drawn. The groups are then rendered through one shared ThumbContext,
 * which counts the budget spent and collects the distinct pictures. The page head comes after
 * that, because its style block embeds those pictures.
 */
#include "action/report.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "action/export_file.h"
#include "action/report_style.h"
#include "dates/dates.h"
#include "text/base64.h"
#include "util/text.h"

namespace zeph_core::action {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

// Compares against the room left above a, so the test itself cannot wrap: with a two below the
// maximum and b = 5, 5 > 2 gives the maximum instead of 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Valid indices, ascending and unique; {0} when none is left; empty for an empty group.
std::vector<std::size_t> keep_set_of(const SimilarityGroup& g, const KeepSets& keep_sets,
                                     std::size_t index) {
  const std::size_t n = g.photos.size();
  if (n == 0) return {};
  std::vector<std::size_t> keep;
  // There may be fewer keep sets than groups; a group without one falls through to keeping its
  // first photo. With three photos, a set of {2, 7, 2} loses 7 as out of range and ends as {2}.
  if (index < keep_sets.size())
    for (auto k : keep_sets[index])
      if (k < n) keep.push_back(static_cast<std::size_t>(k));
  // The order matters beyond looks: unique only removes neighbours, and drop_set_of searches this
  // list by bisection.
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // Without this a group whose set is empty or wholly out of range would list every photo for the
  // trash.
  if (keep.empty()) keep.push_back(0);
  return keep;
}

// The indices below n that are not kept, ascending. Needs keep sorted: n = 4 with keep {1, 3}
// gives {0, 2}.
std::vector<std::size_t> drop_set_of(std::size_t n, const std::vector<std::size_t>& keep) {
  std::vector<std::size_t> drop;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::binary_search(keep.begin(), keep.end(), i)) drop.push_back(i);
  return drop;
}

// The text after the last '/'; '\' is an ordinary file-name character here.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The local time to the minute, or an empty text when the clock value cannot be converted; the
// thread-safe localtime_r fills a buffer of our own.
std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

// Figures per strip: further kept photos are not shown, further ones to delete are counted.
constexpr std::size_t kKeptFigures = 2;
// Both limits are read by render_group and figure_paths alike, so that the thumbnails planned are
// those of the figures drawn.
constexpr std::size_t kDropFigures = 4;

// Appends one group's article. Kept figures come before dropped ones, and since each figure may
// spend thumbnail budget, figure_paths must list them in this same order.
void render_group(std::string& out, const SimilarityGroup& g, std::size_t number,
                  const std::vector<std::size_t>& keep, ThumbContext& ctx,
                  std::string_view folder) {
  const auto drop = drop_set_of(g.photos.size(), keep);
  // Sums every photo to delete, also those beyond the figures shown, so the heading agrees with
  // the group's real total.
  std::uint64_t frees = 0;
  for (auto i : drop) frees = saturating_add(frees, g.photos[i].size);
  fmt::format_to(std::back_inserter(out),
                 "<article class=\"group\"><h2>Group {} <small>kept {} of {} · would free "
                 "{}</small></h2>",
                 number, keep.size(), g.photos.size(), format_size(frees));
  out += "<div class=\"strip\"><p class=\"tag keep\">Kept</p>";
  for (std::size_t k = 0; k < keep.size() && k < kKeptFigures; ++k)
    render_report_figure(out, g.photos[keep[k]], ctx, true, folder);
  out += "</div>";
  if (!drop.empty()) {
    out += "<div class=\"strip\"><p class=\"tag drop\">To the trash</p>";
    for (std::size_t k = 0; k < drop.size() && k < kDropFigures; ++k)
      render_report_figure(out, g.photos[drop[k]], ctx, false, folder);
    // Seven photos to delete give four figures and "+3 more".
    if (drop.size() > kDropFigures)
      fmt::format_to(std::back_inserter(out), "<p class=\"more\">+{} more</p>",
                     drop.size() - kDropFigures);
    out += "</div>";
  }
  out += "</article>";
}

// The picture for one figure, or nothing when there is no source, the budget is spent or none
// could be had. PlannedThumbnails::next_round repeats these decisions ahead of time, so a change
// to the rules here has to be made there too.
std::optional<std::string> thumbnail_bytes(const PhotoFile& photo, ThumbContext& ctx) {
  if (ctx.source == nullptr || ctx.embedded >= ctx.limits.max_thumbs) return std::nullopt;
  auto bytes = ctx.source->cached(photo.path);
  // Only a true miss is generated. A cached but empty entry counts as an answer, and the next
  // check turns it into no picture.
  if (!bytes && ctx.generated < ctx.limits.max_new_thumbs) {
    ++ctx.generated;  // a failed generation spends its share too
    if (auto made = ctx.source->generate(photo.path)) bytes = std::move(*made);
  }
  if (!bytes || bytes->empty()) return std::nullopt;
  // Counted per figure, not per distinct picture: the same photo bytes shown twice spend two.
  ++ctx.embedded;
  return bytes;
}

// The photo of every figure the page shows, in page order.
std::vector<const std::string*> figure_paths(std::span<const SimilarityGroup> groups,
                                             const std::vector<std::vector<std::size_t>>& keeps,
                                             const ReportLimits& limits) {
  // The pointers refer into the groups, which must outlive the list.
  std::vector<const std::string*> out;
  // The same bounds and the same skipping of empty groups as the loop that renders the sections;
  // otherwise the plan would follow other figures than the page.
  for (std::size_t i = 0; i < groups.size() && i < limits.max_groups; ++i) {
    const auto& photos = groups[i].photos;
    if (photos.empty()) continue;
    for (std::size_t k = 0; k < keeps[i].size() && k < kKeptFigures; ++k)
      out.push_back(&photos[keeps[i][k]].path);
    const auto drop = drop_set_of(photos.size(), keeps[i]);
    for (std::size_t k = 0; k < drop.size() && k < kDropFigures; ++k)
      out.push_back(&photos[drop[k]].path);
  }
  return out;
}

// A source that has already made, together, every thumbnail the page will ask it to make. It
// replays the page's budget on the figures ahead of time: the misses it would generate are
// made in one generate_all; when some of them fail, fewer thumbnails are embedded, so later
// figures come within the budget and the next round makes theirs. The page then asks the
// usual questions and gets the answers a one-at-a-time source would have given.
class PlannedThumbnails final : public ThumbnailSource {
 public:
  PlannedThumbnails(ThumbnailSource& inner, const std::vector<const std::string*>& figures,
                    const ReportLimits& limits)
      : inner_(inner) {
    // Ends because every path asked for gets an entry in made_, success or failure, and next_round
    // does not return such a path again. Say A, B and C are all misses, with two thumbnails
    // allowed and three generations: the first round makes A and B. If A fails, the second round
    // makes C, and the third finds nothing pending.
    for (;;) {
      const std::vector<std::string> pending = next_round(figures, limits);
      if (pending.empty()) break;
      auto results = inner_.generate_all(pending);
      // Results are paired with paths by position. A short answer is filled up with errors, so
      // that the indexing below stays in range and no path remains pending for ever.
      results.resize(pending.size(), std::unexpected(std::string("thumbnail not made")));
      for (std::size_t i = 0; i < pending.size(); ++i)
        made_.insert_or_assign(pending[i], std::move(results[i]));
    }
  }

  // A path counts as cached only once the page itself has asked to generate it. Showing a result
  // made ahead as a hit earlier would spare the page a generation it has to count, and the budget
  // would drift from the plan.
  std::optional<std::string> cached(const std::string& path) override {
    if (made_here_.contains(path)) return *made_.at(path);
    return lookup(path);
  }

  std::expected<std::string, std::string> generate(const std::string& path) override {
    auto it = made_.find(path);
    // A path the plan did not make is still generated on demand, and its result, failures
    // included, is kept for the next request.
    if (it == made_.end()) it = made_.emplace(path, inner_.generate(path)).first;
    // From here on another figure of the same photo gets a cache hit and spends no second
    // generation, which is what made_before stands for in the plan.
    if (usable(it->second)) made_here_.insert(path);
    return it->second;
  }

 private:
  // Asks the inner source once per path and remembers misses as well, so planning and page see the
  // same answer even if the inner cache fills up in between.
  std::optional<std::string> lookup(const std::string& path) {
    auto it = cache_.find(path);
    if (it == cache_.end()) it = cache_.emplace(path, inner_.cached(path)).first;
    return it->second;
  }

  // An empty result counts as a failure, as it does in thumbnail_bytes.
  static bool usable(const std::expected<std::string, std::string>& made) {
    return made && !made->empty();
  }

  // The paths the budget would have generated that are not made yet; each counts as made
  // well until it is.
  std::vector<std::string> next_round(const std::vector<const std::string*>& figures,
                                      const ReportLimits& limits) {
    // Each round replays the whole page from the first figure, with fresh counters but with all
    // that is known in made_ by now.
    std::vector<std::string> pending;
    std::unordered_set<std::string> made_before;  // generated earlier in the page: now cached
    std::uint64_t embedded = 0, generated = 0;
    for (const std::string* path : figures) {
      if (embedded >= limits.max_thumbs) continue;
      bool got = made_before.contains(*path);
      if (!got) {
        auto hit = lookup(*path);
        // An empty hit embeds nothing and is not generated either, since the condition below asks
        // for a real miss.
        got = hit.has_value() && !hit->empty();
        if (!hit && generated < limits.max_new_thumbs) {
          // Spent before the outcome is looked at, because a failed generation uses up its share
          // on the page too.
          ++generated;
          auto it = made_.find(*path);
          // Assuming success for what is not made yet keeps a round from asking for more than the
          // page could embed. A path returns to pending only while it has no entry, and
          // made_before keeps it from being listed twice in one round.
          got = it == made_.end() || usable(it->second);
          if (it == made_.end()) pending.push_back(*path);
          if (got) made_before.insert(*path);
        }
      }
      if (got) ++embedded;
    }
    return pending;
  }

  // Held by reference, so the wrapped source must outlive this object.
  ThumbnailSource& inner_;
  std::unordered_map<std::string, std::optional<std::string>> cache_;
  // Successes and failures of the planning rounds, together with what was generated on demand.
  std::unordered_map<std::string, std::expected<std::string, std::string>> made_;
  std::unordered_set<std::string> made_here_;  // generated while the page is written
};

}  // namespace

// The plain form makes them one after another; an error becomes that path's element and does not
// stop the rest. Result i belongs to paths[i], and an override has to keep that order, since
// callers pair them by position.
std::vector<std::expected<std::string, std::string>> ThumbnailSource::generate_all(
    std::span<const std::string> paths) {
  std::vector<std::expected<std::string, std::string>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(generate(path));
  return out;
}

// Escapes both kinds of quotes too, so the result fits attribute values such as aria-label as well
// as text. Working byte by byte leaves UTF-8 intact, because the bytes of a multi-byte character
// never equal an ASCII one.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Whole bytes below 1024, else one decimal in steps of 1024: 1536 gives "1.5 KB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values just grow in it: 5120 TB stays "5120.0 TB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// Names a photo's folder relative to the scanned root. With root "/p/trip/", "/p/trip/day1/a.jpg"
// gives "day1", "/p/trip/a.jpg" gives "trip", and "/q/a.jpg", lying outside, gives the full "/q".
std::string report_folder_label(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // A path without a slash has an empty parent; one directly under "/" keeps the slash as its
  // parent instead of becoming empty.
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view()
                                  : slash == 0                    ? path.substr(0, 1)
                                                                  : path.substr(0, slash);
  if (parent == root) {
    const auto last = root.rfind('/');
    return std::string(last == std::string_view::npos || root.size() == 1 ? root
                                                                          : root.substr(last + 1));
  }
  // The character after the root must be a slash, or "/p/trip2" would pass as lying below
  // "/p/trip". The root "/" already ends in one, so it is exempt here and only one character is
  // cut off below.
  const bool below = !root.empty() && parent.size() > root.size() && parent.starts_with(root) &&
                     (root == "/" || parent[root.size()] == '/');
  return std::string(below ? parent.substr(root == "/" ? 1 : root.size() + 1) : parent);
}

void render_report_figure(std::string& out, const PhotoFile& photo, ThumbContext& ctx, bool kept,
                          std::string_view folder) {
  // Escaped once here, since the name goes into both the caption and the aria-label attribute.
  const std::string name = html_escape(file_name(photo.path));
  // Values are kept whole where a caption wraps (a file name may break anywhere).
  std::string caption =
      fmt::format("{} · <span class=\"n\">{}</span>", name, format_size(photo.size));
  // The composite score wins whenever it is present, the technical one stands in for it, and with
  // neither the caption has no score.
  if (auto score = photo.composite_score ? photo.composite_score : photo.tech_score)
    fmt::format_to(std::back_inserter(caption), " · <span class=\"n\">score {:.0f}</span>", *score);
  fmt::format_to(std::back_inserter(caption), "<span class=\"d\">{}</span>",
                 html_escape(report_folder_label(photo.path, folder)));
  const char* cls = kept ? "kept" : "drop";
  if (auto bytes = thumbnail_bytes(photo, ctx)) {
    // Equal bytes share one number, so a picture used by several figures is embedded once. Numbers
    // start at 1: class t1 stands for pictures[0], and the style rules written later count the
    // same way.
    auto [it, added] = ctx.picture_ids.try_emplace(*bytes, ctx.pictures.size() + 1);
    if (added) ctx.pictures.push_back(std::move(*bytes));
    fmt::format_to(std::back_inserter(out),
                   "<figure class=\"{}\"><div class=\"img t{}\" role=\"img\" aria-label=\"{}\">"
                   "</div><figcaption>{}</figcaption></figure>",
                   cls, it->second, name, caption);
  } else {
    fmt::format_to(std::back_inserter(out),
                   "<figure class=\"{} noimg\"><div class=\"ph\" aria-hidden=\"true\"></div>"
                   "<figcaption>{}</figcaption></figure>",
                   cls, caption);
  }
}

// Takes the time as text instead of reading the clock, so equal inputs and thumbnails give an
// equal page. A null thumbs gives a page with placeholders only.
std::string render_html_report_at(std::string_view folder, std::span<const SimilarityGroup> groups,
                                  const KeepSets& keep_sets, ReportLimits limits,
                                  ThumbnailSource* thumbs, std::string_view generated_at) {
  std::uint64_t photos = 0, kept = 0, reclaimed = 0;
  std::vector<std::vector<std::size_t>> keeps;
  keeps.reserve(groups.size());
  // The totals run over every group, also those past max_groups that get no section, so the
  // figures at the top describe the whole result.
  for (std::size_t i = 0; i < groups.size(); ++i) {
    keeps.push_back(keep_set_of(groups[i], keep_sets, i));
    photos += groups[i].photos.size();
    kept += keeps.back().size();
    for (auto d : drop_set_of(groups[i].photos.size(), keeps.back()))
      reclaimed = saturating_add(reclaimed, groups[i].photos[d].size);
  }
  const std::uint64_t to_bin = photos > kept ? photos - kept : 0;

  // Sections first, so the thumbnail budget is spent in page order.
  std::optional<PlannedThumbnails> planned;
  // All planned generation happens in this constructor, before any section is written.
  if (thumbs != nullptr) planned.emplace(*thumbs, figure_paths(groups, keeps, limits), limits);
  ThumbContext ctx;
  ctx.source = planned ? &*planned : nullptr;
  ctx.limits = limits;
  std::string sections;
  // An empty group gets no section but still uses up its number, so the numbers shown match the
  // positions in the input.
  for (std::size_t i = 0; i < groups.size() && i < limits.max_groups; ++i)
    if (!groups[i].photos.empty()) render_group(sections, groups[i], i + 1, keeps[i], ctx, folder);

  const std::string when = html_escape(generated_at);
  const std::string where = html_escape(folder);
  std::string pictures;
  // Has to follow the sections, because drawing them is what fills ctx.pictures. Base64 holds no
  // character that would end the url() or the style block.
  for (std::size_t n = 0; n < ctx.pictures.size(); ++n)
    fmt::format_to(std::back_inserter(pictures),
                   ".t{}{{background-image:url(data:image/webp;base64,{})}}\n", n + 1,
                   text::base64_encode(ctx.pictures[n]));
  std::string out;
  out.reserve(sections.size() + pictures.size() + 4096);
  fmt::format_to(std::back_inserter(out),
                 "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                 "<title>Tidewright report — {}</title>\n<style>{}{}</style>\n</head>\n<body>\n"
                 "<header class=\"head\">\n<p class=\"brand\">Tidewright</p>\n"
                 "<h1>Similar-photo review</h1>\n<p class=\"meta\">{}</p>\n"
                 "<p class=\"meta\">{}</p>\n</header>\n<section class=\"stats\">\n"
                 "<div><b>{}</b><span>photos in groups</span></div>\n"
                 "<div><b>{}</b><span>similar groups</span></div>\n"
                 "<div><b>{}</b><span>kept</span></div>\n"
                 "<div><b>{}</b><span>to the trash</span></div>\n"
                 "<div class=\"wide\"><b>{}</b><span>space a purge would free</span></div>\n"
                 "</section>\n<main>\n",
                 where, kReportStyle, pictures, where, when, photos, groups.size(), kept, to_bin,
                 format_size(reclaimed));
  out += sections;
  if (groups.size() > limits.max_groups)
    fmt::format_to(std::back_inserter(out),
                   "<p class=\"notice\">Showing the first {} of {} groups — the CSV export lists "
                   "all of them.</p>",
                   limits.max_groups, groups.size());
  out +=
      "</main>\n<footer class=\"foot\">\n"
      "<p>Nothing has been moved yet: photos listed for the trash go to the Trash only when you "
      "confirm the purge in Tidewright, never permanently deleted — they can be restored from "
      "there.</p>\n"
      "<p>Generated by Tidewright. Thumbnails are embedded in this file; nothing is loaded from "
      "the internet.</p>\n"
      "</footer>\n</body>\n</html>\n";
  return out;
}

// Stamps the page with the current local time.
std::string render_html_report(std::string_view folder, std::span<const SimilarityGroup> groups,
                               const KeepSets& keep_sets, ReportLimits limits,
                               ThumbnailSource* thumbs) {
  return render_html_report_at(folder, groups, keep_sets, limits, thumbs, local_time_text());
}

// Renders with the default limits and returns the path of the written file, or the write's error
// unchanged.
std::expected<std::string, std::string> export_html_report(std::string_view folder,
                                                           std::span<const SimilarityGroup> groups,
                                                           const KeepSets& keep_sets,
                                                           const std::filesystem::path& target,
                                                           ThumbnailSource& thumbs) {
  const std::string page = render_html_report(folder, groups, keep_sets, ReportLimits{}, &thumbs);
  // The suggested name carries a UTC stamp, while the page itself shows local time.
  auto file =
      write_export_file(target, fmt::format("zeph-report-{}.html", dates::now_stamp_utc()), page);
  if (!file) return std::unexpected(std::move(file.error()));
  // The path is turned into valid UTF-8 for the reply, so a name with invalid bytes may come back
  // altered and need not open the same file.
  return util::lossy_utf8(file->native());
}

}  // namespace zeph_core::action
