/*
 * Tests the key filter and the value cleaning, first apart and then together. The key tests use
 * harmless values so that the number of properties left tells the result; the value tests call
 * redact_value directly, except one that goes through scrub_event_props to show that the two are
 * joined.
 */
#include "telemetry/scrub.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace zeph_core::telemetry;

TEST(ScrubEventProps, DropsKeysWithIdentifyingFragments) {
  struct Case {
    std::string key;
    bool kept;
  };
  // The comment on a row names the fragment that drops it. Several rows, such as "skipped" and
  // "longest", are ordinary words that merely contain one, and this pins that matching is by
  // substring and not by whole word.
  const Case cases[] = {
      {"skipped", false},                           // "ip"
      {"include_gps", false},                       // "gps"
      {"paths", false},                             // "path"
      {"UserName", false},                          // lower-cased first: "user", "name"
      {"description", false},                       // "ip"
      {"latency", false},                           // "lat"
      {"longest", false},                           // "lon"
      {"EXIF_make", false},                         // "exif"
      {"geohash", false},                           // "geo"
      {"target_folder", false},                     // "folder"
      {"location", false},      {"placed", false},  // "place"
      {"email", false},         {"version", true},           {"file_count", true},
      {"groups", true},         {"telemetry_enabled", true}, {"rescan", true},
  };
  for (const Case& c : cases) {
    const EventProps out = scrub_event_props({{c.key, "1"}});
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.key;
  }
}

// Properties form a list, not a map: both "groups" entries survive with their own values, and
// dropping "ip" between them does not move the others.
TEST(ScrubEventProps, KeepsTheOrderAndRepeatedKeys) {
  const EventProps in = {{"groups", "3"}, {"ip", "x"}, {"file_count", "10"}, {"groups", "4"}};
  const EventProps expected = {{"groups", "3"}, {"file_count", "10"}, {"groups", "4"}};
  EXPECT_EQ(scrub_event_props(in), expected);
  EXPECT_TRUE(scrub_event_props({{"path", "/a"}}).empty());
}

// "ctx" holds no listed fragment, so the property stays and only the path in its value goes.
// Nothing ends the path here, so it runs to the end of the text.
TEST(ScrubEventProps, ValuesOfKeptKeysAreRedacted) {
  const EventProps out = scrub_event_props({{"ctx", "scan failed in /home/ann/Photos"}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second, "scan failed in <redacted>");
}

TEST(RedactValue, Table) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // The path rows show where a path ends: at a quote, a closing bracket, or a colon or comma
  // followed by a space, each of which stays in the output. The '@' rows need a name before the
  // sign and a dot in the domain. A full stop after an address is not part of it, and angle
  // brackets around one remain, hence the doubled "<<redacted>>".
  const Case cases[] = {
      {"1234", "1234"},
      {"/home/ann/x.jpg", "<redacted>"},
      {"cannot open /home/ann/My Photos/a.jpg: denied", "cannot open <redacted>: denied"},
      {"\"/srv/a b\" and more", "\"<redacted>\" and more"},
      {"read(/tmp/x) failed", "read(<redacted>) failed"},
      {"path=/etc/passwd, retry", "path=<redacted>, retry"},
      {"~/Pictures/2024", "<redacted>"},
      {"engine_panic @ scan_folder: boom", "engine_panic @ scan_folder: boom"},
      {"zeph-core/src/a.cpp:42", "zeph-core/src/a.cpp:42"},  // relative: no one's folder
      {"ratio 1/2", "ratio 1/2"},
      {"a / b", "a / b"},
      {"mail ann.lee+x@mail.example.org now", "mail <redacted> now"},
      {"<ann@example.com>", "<<redacted>>"},
      {"a@b.c and c@d.e", "<redacted> and <redacted>"},
      {"@ scan_folder", "@ scan_folder"},
      {"user@localhost", "user@localhost"},
      {"end with dot a@b.com.", "end with dot <redacted>."},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_value(c.in), c.expected) << c.in;
}

// The limit counts characters, not bytes: a text of two-byte letters may keep 400 bytes. A text of
// exactly 200 is unchanged, and no mark shows that a longer one was cut.
TEST(RedactValue, CapsAtTwoHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "é";
  const std::string out = redact_value(long_text);
  EXPECT_EQ(out.size(), 400u);  // 200 two-byte characters
  EXPECT_EQ(redact_value(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(redact_value(std::string(201, 'a')), std::string(200, 'a'));
}

}  // namespace
