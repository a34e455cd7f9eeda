/*
 * Compares each piece of the split with a table of whole addresses.
 */
#include "shell/request_uri.h"

#include <gtest/gtest.h>

namespace zeph_app::shell {
namespace {

TEST(SplitRequestUri, SeparatesSchemeHostEncodedPathAndQuery) {
  // The "%3F" row shows why nothing is decoded before the split: as a plain '?' it would cut
  // "/full/a%3Fb.jpg" after "/full/a". The last two rows have no path and expect "/", even when a
  // query follows the host directly.
  const struct {
    std::string_view uri, scheme, host, path, query;
  } cases[] = {
      {"zeph-thumb://localhost/thumb/%2Fhome%2Fa.jpg?max=320", "zeph-thumb", "localhost",
       "/thumb/%2Fhome%2Fa.jpg", "max=320"},
      {"zeph-full://localhost/full/a%3Fb.jpg#frag", "zeph-full", "localhost", "/full/a%3Fb.jpg",
       ""},
      {"zeph-thumb://localhost/thumb/x?max=1&y=2#f", "zeph-thumb", "localhost", "/thumb/x",
       "max=1&y=2"},
      {"zeph-thumb://localhost", "zeph-thumb", "localhost", "/", ""},
      {"zeph-thumb://localhost?max=3", "zeph-thumb", "localhost", "/", "max=3"},
  };
  for (const auto& c : cases) {
    const auto r = split_request_uri(c.uri);
    EXPECT_EQ(r.scheme, c.scheme) << c.uri;
    EXPECT_EQ(r.host, c.host) << c.uri;
    EXPECT_EQ(r.path, c.path) << c.uri;
    EXPECT_EQ(r.query, c.query) << c.uri;
  }
}

}  // namespace
}  // namespace zeph_app::shell
