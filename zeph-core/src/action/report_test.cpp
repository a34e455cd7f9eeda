/*
 * Checks the HTML review page as text: small groups of photos are rendered with a fixed time
 * string, and the result is compared whole or searched for markup that must or must not be there.
 * An in-memory thumbnail source stands in for the preview cache and logs lookups, generations and
 * batches, so the tests can tell which thumbnails were asked for and in what order, as well as
 * what was embedded. The budget rules are checked a second way, against a plain figure-by-figure
 * model run on the same input. Other tests pin parts of the style sheet, the folder labels, and
 * the name and failure text of the exported file.
 */
#include "action/report.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "action/report_style.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

using model::PhotoFile;
using model::SimilarityGroup;

// Both scores are optional because the caption depends on which are set: without either, it has no
// score part.
PhotoFile photo(std::string path, std::uint64_t size, std::optional<float> composite = {},
                std::optional<float> tech = {}) {
  PhotoFile p;
  p.path = std::move(path);
  p.size = size;
  p.composite_score = composite;
  p.tech_score = tech;
  return p;
}

SimilarityGroup group(std::vector<PhotoFile> photos) {
  SimilarityGroup g;
  g.photos = std::move(photos);
  return g;
}

// An in-memory preview cache: `warm` paths are cached; generating stores the bytes.
class FakeThumbs : public ThumbnailSource {
 public:
  // Paths in `broken` fail to generate. They never become warm, so a repeated path would fail
  // again if it were asked for again.
  std::set<std::string> warm;
  std::set<std::string> broken;
  std::vector<std::string> generated;
  std::vector<std::string> looked_up;

  // Each lookup is logged, hit or miss, so a test can see where the page stops asking. Every warm
  // path answers with the same bytes, which makes different photos share one embedded picture.
  std::optional<std::string> cached(const std::string& path) override {
    looked_up.push_back(path);
    if (warm.count(path)) return std::string("abc");
    return std::nullopt;
  }
  // The attempt is logged before the failure check, so `generated` counts failures too. The bytes
  // differ from those of cached(): "abc" becomes YWJj and "abcd" becomes YWJjZA== on the page,
  // which tells a cache hit from a new thumbnail.
  std::expected<std::string, std::string> generate(const std::string& path) override {
    generated.push_back(path);
    if (broken.count(path)) return std::unexpected(std::string("decode failed"));
    warm.insert(path);
    return std::string("abcd");
  }
  std::vector<std::vector<std::string>> batches;  // every generate_all call
  std::vector<std::expected<std::string, std::string>> generate_all(
      std::span<const std::string> paths) override {
    // The paths are copied because the span only views the caller's storage. The base version then
    // calls generate() once per path in order, so a batch and `generated` list the same paths in
    // the same order.
    batches.emplace_back(paths.begin(), paths.end());
    return ThumbnailSource::generate_all(paths);
  }
};

// Counts occurrences of the needle. The search resumes one character after each hit, so
// overlapping matches would count too.
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// The golden page below inserts kReportStyle itself and so accepts any change to it. This byte
// count is what notices one, and it has to be updated together with the sheet.
TEST(ReportStyleTest, OneConstantBetweenLineFeeds) {
  EXPECT_EQ(kReportStyle.size(), 2374u);
  EXPECT_EQ(kReportStyle.front(), '\n');
  EXPECT_EQ(kReportStyle.back(), '\n');
}

// Compares the whole page byte for byte, with names that need escaping, a cached, a new and a
// failed thumbnail, and both kinds of score: the composite 87.6 shows as 88, and the technical
// 12.4 shows as 12 where no composite is set.
TEST(HtmlReportTest, GoldenTwoGroups) {
  std::vector<SimilarityGroup> groups{
      group({photo("/p/x/a<1>.jpg", 2048, 87.6f), photo("/p/x/b&c.jpg", 1000, {}, 12.4f)}),
      group({photo("/p/y/only'one.png", 5), photo("/p/y/two.png", 1536),
             photo("/p/y/three.png", 1)})};
  FakeThumbs thumbs;
  thumbs.warm.insert("/p/x/a<1>.jpg");
  thumbs.broken.insert("/p/y/three.png");
  // The second keep set holds an index past the end and a duplicate: {5, 1, 1} on three photos
  // keeps only photo 1. That gives 2 kept and 3 to the trash, and 1000 + 5 + 1 = 1006 bytes to
  // free.
  const std::string page = render_html_report_at("/p/\"x\"", groups, {{0}, {5, 1, 1}},
                                                 ReportLimits{}, &thumbs, "2026-01-02 03:04");
  // Each distinct thumbnail is embedded once, in the style sheet; figures name it.
  const std::string want =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Tidewright report — /p/&quot;x&quot;</title>\n<style>" +
      std::string(kReportStyle) +
      ".t1{background-image:url(data:image/webp;base64,YWJj)}\n"
      ".t2{background-image:url(data:image/webp;base64,YWJjZA==)}\n"
      "</style>\n</head>\n<body>\n<header class=\"head\">\n<p class=\"brand\">Tidewright</p>\n"
      "<h1>Similar-photo review</h1>\n<p class=\"meta\">/p/&quot;x&quot;</p>\n"
      "<p class=\"meta\">2026-01-02 03:04</p>\n</header>\n<section class=\"stats\">\n"
      "<div><b>5</b><span>photos in groups</span></div>\n"
      "<div><b>2</b><span>similar groups</span></div>\n"
      "<div><b>2</b><span>kept</span></div>\n"
      "<div><b>3</b><span>to the trash</span></div>\n"
      "<div class=\"wide\"><b>1006 B</b><span>space a purge would free</span></div>\n"
      "</section>\n<main>\n"
      "<article class=\"group\"><h2>Group 1 <small>kept 1 of 2 · would free 1000 B</small></h2>"
      "<div class=\"strip\"><p class=\"tag keep\">Kept</p>"
      "<figure class=\"kept\"><div class=\"img t1\" role=\"img\" "
      "aria-label=\"a&lt;1&gt;.jpg\"></div>"
      "<figcaption>a&lt;1&gt;.jpg · <span class=\"n\">2.0 KB</span> · <span class=\"n\">score "
      "88</span><span class=\"d\">/p/x</span></figcaption></figure>"
      "</div><div class=\"strip\"><p class=\"tag drop\">To the trash</p>"
      "<figure class=\"drop\"><div class=\"img t2\" role=\"img\" aria-label=\"b&amp;c.jpg\"></div>"
      "<figcaption>b&amp;c.jpg · <span class=\"n\">1000 B</span> · <span class=\"n\">score "
      "12</span><span class=\"d\">/p/x</span></figcaption></figure>"
      "</div></article>"
      "<article class=\"group\"><h2>Group 2 <small>kept 1 of 3 · would free 6 B</small></h2>"
      "<div class=\"strip\"><p class=\"tag keep\">Kept</p>"
      "<figure class=\"kept\"><div class=\"img t2\" role=\"img\" aria-label=\"two.png\"></div>"
      "<figcaption>two.png · <span class=\"n\">1.5 KB</span><span class=\"d\">/p/y</span>"
      "</figcaption></figure>"
      "</div><div class=\"strip\"><p class=\"tag drop\">To the trash</p>"
      "<figure class=\"drop\"><div class=\"img t2\" role=\"img\" aria-label=\"only&#39;one.png\">"
      "</div><figcaption>only&#39;one.png · <span class=\"n\">5 B</span><span "
      "class=\"d\">/p/y</span></figcaption></figure>"
      "<figure class=\"drop noimg\"><div class=\"ph\" aria-hidden=\"true\"></div>"
      "<figcaption>three.png · <span class=\"n\">1 B</span><span class=\"d\">/p/y</span>"
      "</figcaption></figure>"
      "</div></article>"
      "</main>\n<footer class=\"foot\">\n"
      "<p>Nothing has been moved yet: photos listed for the trash go to the Trash only when you "
      "confirm the purge in Tidewright, never permanently deleted — they can be restored from "
      "there.</p>\n"
      "<p>Generated by Tidewright. Thumbnails are embedded in this file; nothing is loaded from "
      "the internet.</p>\n</footer>\n</body>\n</html>\n";
  EXPECT_EQ(page, want);
  // Page order: kept figures before those to delete, group by group.
  EXPECT_EQ(thumbs.generated, (std::vector<std::string>{"/p/x/b&c.jpg", "/p/y/two.png",
                                                        "/p/y/only'one.png", "/p/y/three.png"}));
}

// The report is made from the review, before anything is moved: every sentence and figure
// speaks of what a purge would do, none of what it did.
TEST(HtmlReportTest, ClaimsNothingWasMoved) {
  // Group 1 keeps 4096 bytes and drops 2048, so it alone accounts for the 2.0 KB expected below.
  // Group 2 keeps its only photo and adds nothing.
  std::vector<SimilarityGroup> groups{group({photo("/p/a.jpg", 4096), photo("/p/b.jpg", 2048)}),
                                      group({photo("/p/c.jpg", 10)})};
  const std::string page =
      render_html_report_at("/p", groups, {{0}, {0}}, ReportLimits{}, nullptr, "t");
  // "moved" alone cannot be on this list, since the footer rightly says that nothing has been
  // moved yet.
  for (std::string_view past : {"were moved", "was moved", "reclaimed", "freed", " frees "})
    EXPECT_EQ(page.find(past), std::string::npos) << past;
  EXPECT_NE(page.find("<div class=\"wide\"><b>2.0 KB</b><span>space a purge would free</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<h2>Group 1 <small>kept 1 of 2 · would free 2.0 KB</small></h2>"),
            std::string::npos);
  EXPECT_NE(page.find("<p>Nothing has been moved yet"), std::string::npos);
}

TEST(HtmlReportTest, NoticeStripsAndMoreText) {
  std::vector<SimilarityGroup> groups;
  // 61 groups is one more than the default max_groups of 60, the smallest count that brings up the
  // notice.
  for (int i = 0; i < 61; ++i) groups.push_back(group({photo(fmt::format("/g{}/a.jpg", i), 1)}));
  // With no keep sets at all, every photo counts as kept. Several tests below rely on this to get
  // figures without naming any indices.
  std::string page = render_html_report_at("f", groups, {}, ReportLimits{}, nullptr, "t");
  EXPECT_EQ(count(page, "<article"), 60u);
  EXPECT_NE(page.find("<p class=\"notice\">Showing the first 60 of 61 groups — the CSV export "
                      "lists all of them.</p></main>\n"),
            std::string::npos);
  // Fully kept groups have no drop strip.
  EXPECT_EQ(count(page, "To the trash"), 0u);
  // Exactly 60 groups fit the limit, so the notice must go away.
  groups.pop_back();
  EXPECT_EQ(
      render_html_report_at("f", groups, {}, ReportLimits{}, nullptr, "t").find("class=\"notice\""),
      std::string::npos);

  // An empty group uses up its position; three kept show two figures; seven to drop show four.
  std::vector<PhotoFile> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(photo(fmt::format("/p/{}.jpg", i), 1));
  std::vector<SimilarityGroup> two{group({}), group(ten)};
  // Keeping {2, 0, 1} of ten leaves seven photos of 1 byte to drop, hence 7 B. Four of them are
  // drawn and the other three become "+3 more".
  page = render_html_report_at("f", two, {{}, {2, 0, 1}}, ReportLimits{}, nullptr, "t");
  // The heading says Group 2 although the empty group before it has no article of its own, so
  // numbers follow list positions. The total of similar groups counts the empty one as well.
  EXPECT_NE(page.find("<h2>Group 2 <small>kept 3 of 10 · would free 7 B</small></h2>"),
            std::string::npos);
  EXPECT_EQ(count(page, "<figure class=\"kept noimg\">"), 2u);
  EXPECT_EQ(count(page, "<figure class=\"drop noimg\">"), 4u);
  EXPECT_NE(page.find("<p class=\"more\">+3 more</p></div></article>"), std::string::npos);
  EXPECT_NE(page.find("<div><b>2</b><span>similar groups</span></div>"), std::string::npos);
  EXPECT_NE(page.find("<div><b>7</b><span>to the trash</span></div>"), std::string::npos);
}

TEST(HtmlReportTest, ThumbnailBudgetsColdAndWarm) {
  std::vector<SimilarityGroup> groups;
  for (int i = 0; i < 50; ++i)
    groups.push_back(group({photo(fmt::format("/g{}/k.jpg", i), 1),
                            photo(fmt::format("/g{}/d.jpg", i), 1)}));  // 100 figures
  FakeThumbs cold;
  std::string page = render_html_report_at("f", groups, {}, ReportLimits{}, &cold, "t");
  // 100 figures want a thumbnail but max_new_thumbs is 90, so the last 10 become placeholders. The
  // limit of 220 embedded thumbnails is not reached here.
  EXPECT_EQ(cold.generated.size(), 90u);
  EXPECT_EQ(count(page, "<div class=\"img t"), 90u);
  EXPECT_EQ(count(page, " noimg\">"), 10u);
  // The first 90 figures in page order got them.
  EXPECT_EQ(cold.generated[1], "/g0/d.jpg");
  // With two figures per group, index 89 is the second figure of group 89 / 2 = 44.
  EXPECT_EQ(cold.generated[89], "/g44/d.jpg");
  // ASSERT rather than EXPECT, because the next line reads the first batch and must not run when
  // there is none.
  ASSERT_EQ(cold.batches.size(), 1u) << "all 90 asked for together";
  EXPECT_EQ(cold.batches[0], cold.generated);

  // Warm: 300 figures, all cached: 220 embedded, no generation, no lookup past the budget.
  groups.clear();
  FakeThumbs warm;
  // 60 groups of six cached photos offer more figures than max_thumbs allows, while max_new_thumbs
  // plays no part.
  for (int i = 0; i < 60; ++i) {
    std::vector<PhotoFile> ps;
    for (int j = 0; j < 6; ++j) {
      ps.push_back(photo(fmt::format("/g{}/{}.jpg", i, j), 1));
      warm.warm.insert(ps.back().path);
    }
    groups.push_back(group(ps));
  }
  page = render_html_report_at("f", groups, {}, ReportLimits{}, &warm, "t");
  EXPECT_EQ(count(page, "<div class=\"img t"), 220u);
  // The paths all differ, so this is one lookup per embedded figure. Once the 220 are used up, the
  // remaining figures must not even query the cache.
  EXPECT_EQ(warm.looked_up.size(), 220u);
  EXPECT_TRUE(warm.generated.empty());
}

TEST(HtmlReportTest, EachDistinctThumbnailIsEmbeddedOnce) {
  // Exact copies make the same thumbnail bytes: a group of an original and its two copies.
  std::vector<SimilarityGroup> groups{
      group({photo("/a.jpg", 1), photo("/a-copy.jpg", 1), photo("/a-copy2.jpg", 1)}),
      group({photo("/b.jpg", 1)})};
  FakeThumbs warm;
  for (const auto* p : {"/a.jpg", "/a-copy.jpg", "/a-copy2.jpg", "/b.jpg"}) warm.warm.insert(p);
  const std::string page = render_html_report_at("f", groups, {}, ReportLimits{}, &warm, "t");
  EXPECT_EQ(count(page, "data:image/webp;base64,"), 1u);
  // The fake gives "/b.jpg" the same bytes too, so four figures in two groups share picture 1:
  // pictures are matched by their bytes, not by path or group.
  EXPECT_EQ(count(page, "<div class=\"img t1\""), 4u);
}

// A figure names its photo's folder as the scanned folder sees it, so an original and its copy
// in another folder read apart.
TEST(HtmlReportTest, FiguresNameTheirFolder) {
  // The cases cover a root with and without a trailing slash, a photo directly in the root, a
  // sibling folder whose name merely begins like the root (Pictures2), the file system root, and a
  // backslash that is part of a folder name rather than a separator.
  struct Case {
    const char* path;
    const char* root;
    const char* label;
  } cases[] = {
      {"/home/me/Pictures/Lisbon 2023/IMG_2041.JPG", "/home/me/Pictures", "Lisbon 2023"},
      {"/home/me/Pictures/Backup/Phone/IMG_2041.JPG", "/home/me/Pictures/", "Backup/Phone"},
      {"/home/me/Pictures/IMG_1.JPG", "/home/me/Pictures", "Pictures"},
      {"/home/me/Pictures2/IMG_1.JPG", "/home/me/Pictures", "/home/me/Pictures2"},
      {"/IMG_1.JPG", "/", "/"},
      {"/srv/a\\b/IMG_1.JPG", "/", "srv/a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_folder_label(c.path, c.root), c.label) << c.path;
  // The second folder has angle brackets because the label comes back unescaped, and the page must
  // escape it when writing the caption.
  const std::vector<SimilarityGroup> groups{
      group({photo("/r/Trip/a.jpg", 2), photo("/r/Backup/<x>/a.jpg", 1)})};
  const std::string page = render_html_report_at("/r", groups, {}, ReportLimits{}, nullptr, "t");
  EXPECT_NE(page.find("<span class=\"d\">Trip</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"d\">Backup/&lt;x&gt;</span>"), std::string::npos);
}

// A thumbnail is shown whole, in a 4 : 3 box: a portrait photo is not cut to a square.
TEST(HtmlReportTest, ThumbnailsAreNotCropped) {
  const auto at = kReportStyle.find("figure .img,figure .ph{");
  ASSERT_NE(at, std::string_view::npos);
  // Cuts the text from the selector up to its closing brace, so a declaration in some other rule
  // cannot satisfy the checks.
  const auto rule = kReportStyle.substr(at, kReportStyle.find('}', at) - at);
  EXPECT_NE(rule.find("background-size:contain"), std::string_view::npos) << rule;
  EXPECT_NE(rule.find("width:176px;height:132px"), std::string_view::npos) << rule;
}

// The numbers of the page stay whole: a value never breaks between its figure and its unit.
TEST(HtmlReportTest, ValuesDoNotWrap) {
  EXPECT_NE(kReportStyle.find(".stats b{"), std::string_view::npos);
  for (std::string_view rule : {".stats b{", ".group h2 small{", "figcaption .n{"}) {
    const auto at = kReportStyle.find(rule);
    ASSERT_NE(at, std::string_view::npos) << rule;
    const auto body = kReportStyle.substr(at, kReportStyle.find('}', at) - at);
    EXPECT_NE(body.find("white-space:nowrap"), std::string_view::npos) << rule;
  }
}

// Which figures get a thumbnail when thumbnails are made one at a time, figure by figure:
// the budget rules written out plainly, for the made-together path to match.
std::string one_at_a_time(const std::vector<std::string>& figures, std::set<std::string> warm,
                          const std::set<std::string>& broken, ReportLimits limits) {
  // `warm` was passed by value, so thumbnails made along the way can be added to it, and a later
  // figure with the same path then counts as cached.
  std::string out;
  std::uint64_t embedded = 0, generated = 0;
  for (const auto& f : figures) {
    bool got = false;
    // Once max_thumbs are embedded, nothing more is looked up or made, even if the generation
    // budget has some left.
    if (embedded < limits.max_thumbs) {
      got = warm.contains(f);
      if (!got && generated < limits.max_new_thumbs) {
        // The attempt is charged before its outcome is known: a failure uses up generation budget
        // but no embedding slot, so a later figure can take that slot.
        ++generated;
        got = !broken.contains(f);
        if (got) warm.insert(f);
      }
    }
    if (got) ++embedded;
    out += got ? 'T' : '-';
  }
  return out;
}

// T or - per figure of the page, in page order.
std::string figures_with_thumbnails(const std::string& page) {
  constexpr std::string_view kOpen = "<figure class=\"";
  std::string out;
  for (auto pos = page.find(kOpen); pos != std::string::npos; pos = page.find(kOpen, pos + 1)) {
    const auto start = pos + kOpen.size();
    // Reads the class value up to its closing quote. A placeholder figure has " noimg" after
    // "kept" or "drop", so the suffix decides the letter.
    out += page.substr(start, page.find('"', start) - start).ends_with(" noimg") ? '-' : 'T';
  }
  return out;
}

TEST(HtmlReportTest, FailedThumbnailsLetLaterFiguresIntoTheBudget) {
  // One photo per group (one kept figure each); some paths appear in two groups.
  const std::vector<std::string> figures = {"/a", "/b", "/c", "/d", "/b", "/e", "/f", "/g", "/h"};
  // The limits are listed as max_groups, max_thumbs, max_new_thumbs. For {60, 4, 3} with nothing
  // cached, a, b and c are made, d finds the generation budget spent, and the second b is cached
  // by then and takes the fourth slot: TTT-T----. For {60, 2, 5} with a and c broken, b and d fill
  // both slots: -T-T-----.
  struct Case {
    const char* name;
    std::set<std::string> warm, broken;
    ReportLimits limits;
  };
  const Case cases[] = {
      {"cold, nothing fails", {}, {}, {60, 4, 3}},
      {"failures free embedding slots", {}, {"/a", "/c"}, {60, 2, 5}},
      {"a failure twice", {"/h"}, {"/b"}, {60, 3, 4}},
      {"warm ones between", {"/b", "/e"}, {"/a"}, {60, 4, 2}},
      {"everything broken", {}, {"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h"}, {60, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SimilarityGroup> groups;
    // One photo per group, all kept, makes the page order equal to the order of `figures`, which
    // the comparison with the model needs.
    for (const auto& f : figures) groups.push_back(group({photo(f, 1)}));
    FakeThumbs thumbs;
    // The fake gets its own copy, since rendering adds to its warm set while the model still needs
    // the starting state in c.warm.
    thumbs.warm = c.warm;
    thumbs.broken = c.broken;
    const std::string page = render_html_report_at("f", groups, {}, c.limits, &thumbs, "t");
    EXPECT_EQ(figures_with_thumbnails(page), one_at_a_time(figures, c.warm, c.broken, c.limits));
    std::set<std::string> made(thumbs.generated.begin(), thumbs.generated.end());
    // A set drops repeats, so equal sizes mean that no path was attempted twice. This matters for
    // "/b", which occurs twice and is broken in two of the cases.
    EXPECT_EQ(made.size(), thumbs.generated.size()) << "no thumbnail is made twice";
    std::size_t batched = 0;
    // Sums over all batches, so more than one is allowed here. A direct generate() call would add
    // to `generated` but to no batch, and the totals would differ.
    for (const auto& b : thumbs.batches) batched += b.size();
    EXPECT_EQ(batched, thumbs.generated.size()) << "every one made in a batch, none alone";
  }
}

TEST(HtmlReportTest, ExportWritesStampedFile) {
  zeph_testing::TempDir tmp;
  FakeThumbs thumbs;
  // An empty list of groups still gives a complete page and a file.
  auto r = export_html_report("f", {}, {}, tmp.path(), thumbs);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The stamp in the name is eight digits, a hyphen and six digits. Only its form is checked, as
  // the value depends on when the test runs.
  EXPECT_TRUE(
      std::regex_match(*r, std::regex(tmp.path().native() + R"(/zeph-report-\d{8}-\d{6}\.html)")));
  EXPECT_TRUE(zeph_testing::read_file(*r).starts_with("<!DOCTYPE html>\n"));
  // The target folder does not exist, and the export must report that as an error. Only the start
  // of the message is compared, because the stamped file name and the system's error text vary.
  auto bad = export_html_report("f", {}, {}, tmp / "missing", thumbs);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("write failed " + (tmp / "missing").native()));
}

}  // namespace
}  // namespace zeph_core::action
