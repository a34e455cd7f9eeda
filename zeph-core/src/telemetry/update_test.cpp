/*
 * Tests the update check from the inside out: version parsing and ordering, the install channel,
 * the two fixed answers, the feed's shapes, the choice of address, the request and the log line.
 * Most tests are tables whose rows are compared with a whole UpdateInfo, so a field filled by
 * mistake fails as well. The fetch tests use a FakeHttpClient with a prepared answer, and its
 * recorded requests show what was asked.
 */
#include "telemetry/update.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/fake_http.h"

namespace {

using namespace zeph_core::telemetry;
using zeph_core::model::UpdateInfo;
using zeph_testing::FakeHttpClient;

// Rows with a value show what is tolerated: missing parts, a leading 'v', suffixes and white space
// around parts. Rows with nullopt show what makes the whole version unreadable.
TEST(ParseVersion, Table) {
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  // The signed rows fail through the suffix cut: "-1" and "+1" are left empty, and "1.-2" becomes
  // "1." with an empty second part. "vv1" fails because a single 'v' is removed. The two long
  // numbers are the largest 64-bit value, which is read, and the one after it, which is not.
  const Case cases[] = {
      {"1.1.2", Version{1, 1, 2}},
      {"1.2", Version{1, 2, 0}},
      {"7", Version{7, 0, 0}},
      {"1.1.2.9", Version{1, 1, 2}},
      {"1.1.2.x", Version{1, 1, 2}},  // parts after the third are not looked at
      {"V2.0.0-rc.1", Version{2, 0, 0}},
      {" v3.4.5+build.7 ", Version{3, 4, 5}},
      {" 1 . 2 ", Version{1, 2, 0}},
      {"18446744073709551615.0.1", Version{18446744073709551615u, 0, 1}},
      {"1..2", std::nullopt},
      {"1.x", std::nullopt},
      {"1.", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"-1", std::nullopt},
      {"vv1", std::nullopt},
      {"+1", std::nullopt},
      {"1.-2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"１.2", std::nullopt},  // a full-width digit is not a decimal digit here
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

// Parts compare as numbers, not as text: 10 is above 2 although "10" sorts before "2". A higher
// major decides whatever follows it.
TEST(ParseVersion, ComparesPartByPartFromTheLeft) {
  EXPECT_GT(*parse_version("1.1.10"), *parse_version("1.1.2"));
  EXPECT_GT(*parse_version("2.0"), *parse_version("1.99.99"));
  EXPECT_EQ(*parse_version("1.2"), *parse_version("1.2.0"));
}

// Rows with capitals, spaces, a tab or a line break check that the value is normalised before it
// is compared. Unknown, empty and unset values must all come out as Standalone.
TEST(InstallChannel, Table) {
  struct Case {
    std::optional<std::string_view> env;
    InstallChannel expected;
  };
  const Case cases[] = {
      {" MS-Store ", InstallChannel::Store},  {"store", InstallChannel::Store},
      {"MsStore\n", InstallChannel::Store},   {"Standalone", InstallChannel::Standalone},
      {"\tSITE", InstallChannel::Standalone}, {"direct", InstallChannel::Standalone},
      {"beta", InstallChannel::Standalone},   {"ms store", InstallChannel::Standalone},
      {"", InstallChannel::Standalone},       {std::nullopt, InstallChannel::Standalone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detect_install_channel(c.env), c.expected) << c.env.value_or("<unset>");
}

TEST(UpdateInfoAnswers, CurrentAndManaged) {
  // The fields are given by position: current, latest, url, notes_url, update_available,
  // managed_externally. The two answers differ only in the last one.
  EXPECT_EQ(update_info_current("1.1.2"),
            (UpdateInfo{"1.1.2", std::nullopt, std::nullopt, std::nullopt, false, false}));
  EXPECT_EQ(update_info_managed("1.1.2"),
            (UpdateInfo{"1.1.2", std::nullopt, std::nullopt, std::nullopt, false, true}));
}

// Wraps an entry, given as raw JSON, in the product and channel objects. Text in `before` lands
// ahead of the product key and must bring its own trailing comma, as in "schema":1, for the schema
// rows.
std::string feed_with_entry(std::string_view entry, std::string_view before = "") {
  return std::string("{") + std::string(before) + R"("Tidewright":{"linux-standalone":)" +
         std::string(entry) + "}}";
}

// Each row is one feed text read by a running 1.1.2. An expected `none` means the entry was
// refused outright, while `found` with false means it was read but is not newer, so its version
// and url are still reported.
TEST(ParseUpdateFeed, ShapesTable) {
  const UpdateInfo none = update_info_current("1.1.2");
  const auto found = [](std::string latest, std::string url, std::optional<std::string> notes,
                        bool available) {
    return UpdateInfo{"1.1.2",          std::move(latest), std::move(url),
                      std::move(notes), available,         false};
  };
  // The plain valid entry is reused by the schema, channel, root and truncation rows, so that in
  // those the surroundings alone decide the result.
  const std::string entry = R"({"version":"2.0.0","url":"https://dl.example/t.deb"})";
  const UpdateInfo newer = found("2.0.0", "https://dl.example/t.deb", std::nullopt, true);
  struct Case {
    std::string_view name;
    std::string text;
    UpdateInfo expected;
  };
  // The schema rows separate 2 and 0, which are refused, from -1, 2.0 and "2", which are not
  // unsigned integers and so are let through. "duplicate key" is refused although both versions
  // are readable. "cut short" keeps 40 bytes: 34 lead up to the entry, so the text breaks off
  // inside its "version" key.
  const Case cases[] = {
      {"object entry", feed_with_entry(entry), newer},
      {"pre-release kept as written",
       feed_with_entry(R"({"version":"V2.0.0-rc.1","url":"https://dl.example/t.deb"})"),
       found("V2.0.0-rc.1", "https://dl.example/t.deb", std::nullopt, true)},
      {"other keys ignored",
       feed_with_entry(
           R"({"size":3,"version":"2.0.0","url":"https://dl.example/t.deb","notes_url":null})"),
       newer},
      {"https notes kept",
       feed_with_entry(
           R"({"version":"2.0.0","url":"https://dl.example/t.deb","notes_url":"https://n/1"})"),
       found("2.0.0", "https://dl.example/t.deb", "https://n/1", true)},
      {"http notes dropped",
       feed_with_entry(
           R"({"version":"2.0.0","url":"https://dl.example/t.deb","notes_url":"http://n/1"})"),
       newer},
      {"array of two", feed_with_entry(R"(["2.0.0","https://dl.example/t.deb"])"), newer},
      {"array of three", feed_with_entry(R"(["2.0.0","https://dl.example/t.deb","https://n/1"])"),
       found("2.0.0", "https://dl.example/t.deb", "https://n/1", true)},
      {"array of four", feed_with_entry(R"(["2.0.0","https://dl.example/t.deb",null,"x"])"), none},
      {"array of one", feed_with_entry(R"(["2.0.0"])"), none},
      {"duplicate key",
       feed_with_entry(R"({"version":"2.0.0","url":"https://dl.example/t.deb","version":"3.0.0"})"),
       none},
      {"http url", feed_with_entry(R"({"version":"2.0.0","url":"http://dl.example/t.deb"})"), none},
      {"url in capitals", feed_with_entry(R"({"version":"2.0.0","url":"HTTPS://dl.example/"})"),
       none},
      {"version not text", feed_with_entry(R"({"version":2,"url":"https://dl.example/"})"), none},
      {"unreadable version", feed_with_entry(R"({"version":"1.x","url":"https://dl.example/"})"),
       none},
      {"missing url", feed_with_entry(R"({"version":"2.0.0"})"), none},
      {"same version", feed_with_entry(R"({"version":"1.1.2","url":"https://dl.example/t.deb"})"),
       found("1.1.2", "https://dl.example/t.deb", std::nullopt, false)},
      {"older version", feed_with_entry(R"({"version":"1.0","url":"https://dl.example/t.deb"})"),
       found("1.0", "https://dl.example/t.deb", std::nullopt, false)},
      {"entry is text", feed_with_entry(R"("2.0.0")"), none},
      {"entry is null", feed_with_entry("null"), none},
      {"entry is a number", feed_with_entry("2"), none},
      {"schema 1", feed_with_entry(entry, R"("schema":1,)"), newer},
      {"schema -1", feed_with_entry(entry, R"("schema":-1,)"), newer},
      {"schema 2.0", feed_with_entry(entry, R"("schema":2.0,)"), newer},
      {"schema as text", feed_with_entry(entry, R"("schema":"2",)"), newer},
      {"schema 2", feed_with_entry(entry, R"("schema":2,)"), none},
      {"schema 0", feed_with_entry(entry, R"("schema":0,)"), none},
      {"other channel only", R"({"Tidewright":{"windows-standalone":)" + entry + "}}", none},
      {"product not an object", R"({"Tidewright":[1]})", none},
      {"root not an object", "[" + entry + "]", none},
      {"not JSON", "<html>moved</html>", none},
      {"trailing text", feed_with_entry(entry) + " x", none},
      {"cut short", feed_with_entry(entry).substr(0, 40), none},
      {"empty", "", none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_update_feed(c.text, "1.1.2", kFeedChannelKey), c.expected) << c.name;
}

// The entry is good, so its version is still reported, but "dev" cannot be parsed and there is
// nothing to compare 9.0 with. The answer must then be no update, however high the feed's version
// is.
TEST(ParseUpdateFeed, UnreadableRunningVersionNeverOffersAnUpdate) {
  const UpdateInfo info = parse_update_feed(
      feed_with_entry(R"({"version":"9.0","url":"https://dl.example/"})"), "dev", kFeedChannelKey);
  EXPECT_EQ(info.latest, "9.0");
  EXPECT_FALSE(info.update_available);
}

TEST(FeedUrl, EnvironmentWinsOnlyWithHttps) {
  EXPECT_EQ(feed_url("https://f.example/meta.info.json", "https://b/meta.info.json"),
            "https://f.example/meta.info.json");
  EXPECT_EQ(feed_url("http://f.example/meta.info.json", "https://b/meta.info.json"),
            "https://b/meta.info.json");
  // The scheme must be in lower case; otherwise the built-in address is used, just as for http.
  EXPECT_EQ(feed_url("HTTPS://f.example/", "https://b/meta.info.json"), "https://b/meta.info.json");
  // With neither an override nor a built-in address the result is empty, the case
  // NoAddressMeansNoRequest covers.
  EXPECT_EQ(feed_url(std::nullopt, ""), "");
}

// Looks at both ends of one successful check: the answer drawn from the body, and the single
// recorded request with its limits.
TEST(CheckUpdateFeed, ReadsTheFeedWithOneBoundedGet) {
  FakeHttpClient http(FakeHttpClient::status(
      200, feed_with_entry(R"({"version":"2.0.0","url":"https://dl.example/t.deb"})")));
  const UpdateInfo info = check_update_feed(http, "https://f.example/meta.info.json", "1.1.2");
  EXPECT_TRUE(info.update_available);
  EXPECT_EQ(info.latest, "2.0.0");
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].url, "https://f.example/meta.info.json");
  EXPECT_EQ(requests[0].total_timeout, std::chrono::seconds(5));
  // Connecting may have a shorter limit than the whole request but not a longer one, so this is an
  // upper bound where the total is exact.
  EXPECT_LE(requests[0].connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(requests[0].max_body_bytes, 65536u);
}

// The status rows carry a body that would offer 2.0.0 if it were read, so they fail unless the
// status is tested before the body.
TEST(CheckUpdateFeed, EveryFailureAnswersNoUpdate) {
  const std::string good = feed_with_entry(R"({"version":"2.0.0","url":"https://dl.example/"})");
  struct Case {
    std::string_view name;
    FakeHttpClient::Answer answer;
  };
  const Case cases[] = {
      {"404", FakeHttpClient::status(404, good)},
      {"500", FakeHttpClient::status(500, good)},
      {"redirect not followed", FakeHttpClient::status(302, good)},
      {"no answer",
       [](const auto&) -> FakeHttpClient::Reply { return std::unexpected("timed out"); }},
      {"not UTF-8", FakeHttpClient::status(200, good + "\xff")},
      {"cut at the cap",
       [&](const auto&) -> FakeHttpClient::Reply {
         // Dropping the last two bytes removes the closing braces of the channel and root objects.
         // The entry itself is complete, yet the feed must be refused, because the text is no
         // longer one whole JSON value.
         return zeph_core::telemetry::HttpResponse{200, good.substr(0, good.size() - 2), true};
       }},
  };
  for (const Case& c : cases) {
    FakeHttpClient http(c.answer);
    EXPECT_EQ(check_update_feed(http, "https://f.example/meta.info.json", "1.1.2"),
              update_info_current("1.1.2"))
        << c.name;
  }
}

TEST(CheckUpdateFeed, NoAddressMeansNoRequest) {
  // No answer is prepared, because the empty address must return before the client is used; the
  // empty request list proves it.
  FakeHttpClient http;
  EXPECT_EQ(check_update_feed(http, "", "1.1.2"), update_info_current("1.1.2"));
  EXPECT_TRUE(http.requests().empty());
}

// One UpdateInfo is changed step by step: first without a version, then with a plain one, then
// with one that tries to break out of its quotes.
TEST(UpdateLogLines, LatestInDebugForm) {
  UpdateInfo info = update_info_current("1.1.2");
  EXPECT_EQ(update_checked_message(info),
            "update: checked (current=1.1.2 latest=None available=false)");
  info.latest = "2.0.0";
  info.update_available = true;
  EXPECT_EQ(update_checked_message(info),
            "update: checked (current=1.1.2 latest=Some(\"2.0.0\") available=true)");
  // Holds a quote, a line break and what looks like the start of another log entry. The expected
  // text keeps all of it on one line, the quote as \" and the break as \n.
  info.latest = "2\"\n[ERROR] forged";
  EXPECT_EQ(update_checked_message(info),
            "update: checked (current=1.1.2 latest=Some(\"2\\\"\\n[ERROR] forged\") "
            "available=true)");
}

}  // namespace
