/*
 * Runs HttpRequest against an in-memory wire: a test puts raw request bytes on it, reads the head
 * and then the body, and compares the parsed values or the bytes written back with literal text.
 * The test and the stream share the wire, so its output can still be read after the request is
 * destroyed. The framing tests repeat the same bytes in pieces of different sizes, because a
 * result must not depend on where a read happens to end.
 */
#include "transfer_server/http_request.h"

#include <gtest/gtest.h>

#include "testing/memory_stream.h"

namespace zeph_app::transfer_server {
namespace {

using zeph_testing::MemoryStream;
using zeph_testing::MemoryWire;

// Added to the current time at each call, so an expected error comes from the bytes and not from a
// deadline that passed.
constexpr auto kFar = std::chrono::hours(1);

// Keeps one request together with the wire under it. The request owns its stream, while the wire
// is held by shared pointer, which lets a test reset the request and then inspect what it sent.
struct Wired {
  std::shared_ptr<MemoryWire> wire = std::make_shared<MemoryWire>();
  std::unique_ptr<HttpRequest> request;

  // The default piece is longer than most inputs here, so head and body usually arrive together,
  // and body bytes that came with the head must still reach read_body.
  explicit Wired(std::string input, std::size_t piece = 1000) {
    wire->input = std::move(input);
    wire->piece = piece;
    request = std::make_unique<HttpRequest>(std::make_unique<MemoryStream>(wire));
  }
  std::expected<void, HeadError> head() {
    return request->read_head(std::chrono::steady_clock::now() + kFar);
  }
  // Collects the body until a read gives 0. On an error the bytes gathered so far are dropped and
  // only the error is returned, so comparing the result with a string also fails when the body
  // broke off.
  std::expected<std::string, platform::StreamError> body() {
    std::string out;
    char buf[3];  // small on purpose: reads end inside chunks and their headers
    for (;;) {
      auto n = request->read_body(buf, std::chrono::steady_clock::now() + kFar);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  }
};

TEST(HttpRequest, ReadsHeadAndBodyWhateverThePieceSize) {
  const std::string raw =
      "POST /upload?name=a.jpg HTTP/1.1\r\nHost: x\r\nX-ZEPH-Token: one\r\nx-zeph-token: two\r\n"
      "Content-Length: 11\r\n\r\nhello world";
  // The head is 103 bytes long. In pieces of 7 its end falls inside the fifteenth piece, whose
  // last two bytes are already the "he" of the body; pieces of 1 split every token, and 1000
  // delivers everything at once.
  for (const std::size_t piece : {1u, 7u, 1000u}) {
    Wired w(raw, piece);
    ASSERT_TRUE(w.head()) << piece;
    EXPECT_EQ(w.request->method(), "POST");
    EXPECT_EQ(w.request->target(), "/upload?name=a.jpg");
    EXPECT_EQ(w.request->header("x-zeph-TOKEN"), "one");  // the first, any case
    // Host, both token fields and Content-Length: a repeated name keeps its own entry and is not
    // merged.
    EXPECT_EQ(w.request->headers().size(), 4u);
    EXPECT_EQ(w.request->content_length(), 11u);
    EXPECT_EQ(w.body(), "hello world");
    EXPECT_TRUE(w.request->body_complete());
  }
}

TEST(HttpRequest, DecodesChunkedBodies) {
  // Chunk sizes are hexadecimal: 5 for "hello", 1 (with an extension to be skipped) for the space,
  // and A for the ten digits, 16 bytes in all.
  const std::string raw =
      "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n1;ext=1\r\n \r\nA\r\n0123456789\r\n0\r\n\r\n";
  for (const std::size_t piece : {1u, 1000u}) {
    Wired w(raw, piece);
    ASSERT_TRUE(w.head());
    EXPECT_EQ(w.request->content_length(), std::nullopt);
    EXPECT_EQ(w.body(), "hello 0123456789");
  }
  // An empty chunked body, its last chunk arriving a byte at a time, with and without a trailer.
  for (const std::string tail : {"0\r\n\r\n", "0\r\nX-T: 1\r\n\r\n"}) {
    Wired w("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + tail, 1);
    ASSERT_TRUE(w.head());
    EXPECT_EQ(w.body(), "");
    EXPECT_TRUE(w.request->body_complete());
  }
}

// In all three requests the head is sound, so read_head succeeds and the fault shows only while
// the body is read: 3 of 10 declared bytes, 2 of a 5-byte chunk, and a chunk size that is not
// hexadecimal.
TEST(HttpRequest, BodyCutShortIsAnError) {
  Wired sized("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_TRUE(sized.head());
  EXPECT_FALSE(sized.body());

  Wired chunked("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
  ASSERT_TRUE(chunked.head());
  EXPECT_FALSE(chunked.body());

  Wired bad_chunk("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n");
  ASSERT_TRUE(bad_chunk.head());
  EXPECT_FALSE(bad_chunk.body());
}

// Pairs each rejected head with the exact error, since the caller picks its answer by it: 400 for
// Malformed, 501 for Unsupported.
TEST(HttpRequest, HeadFailures) {
  struct Case {
    const char* what;
    std::string input;
    HeadError error;
  };
  const Case cases[] = {
      {"nothing sent", "", HeadError::Closed},
      {"left mid-head", "GET / HTTP/1.1\r\nHo", HeadError::Closed},
      {"not HTTP", "hello there\r\n\r\n", HeadError::Malformed},
      {"bad version", "GET / HTTP/9\r\n\r\n", HeadError::Malformed},
      {"bad length", "POST /upload HTTP/1.1\r\nContent-Length: ten\r\n\r\n", HeadError::Malformed},
      {"two lengths", "POST /upload HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       HeadError::Malformed},
      {"head over 8 KiB",
       "GET / HTTP/1.1\r\nX-Long: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n",
       HeadError::Malformed},
      // A request line that ended without a version is settled at once, not at the deadline.
      {"no version", "GET / \r\n\r\n", HeadError::Malformed},
      {"no version, no blank", "GET /\r\n\r\n", HeadError::Malformed},
      {"bare line feed", "GET / HTTP/1.1\n\n", HeadError::Malformed},
      // Codings whose last is not chunked leave the body's length unknown.
      {"identity coding", "POST /upload HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\nabc",
       HeadError::Malformed},
      {"chunked, then gzip",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       HeadError::Malformed},
      {"not quite chunked", "POST /upload HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\nabc",
       HeadError::Malformed},
      {"coding beside a length",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       HeadError::Malformed},
      {"chunked, then another field naming gzip",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::Malformed},
      // Chunks are framed, but what they carry is coded: nothing here undoes that.
      {"gzip, then chunked",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       HeadError::Unsupported},
      {"a field naming gzip, then one naming chunked",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadError::Unsupported},
      {"deflate, then chunked",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: deflate, Chunked\r\n\r\n",
       HeadError::Unsupported},
      // Chunked may be applied only once.
      {"chunked twice", "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       HeadError::Malformed},
  };
  for (const auto& c : cases) {
    // A head that comes byte by byte must end in the same error as one that comes whole, so a
    // verdict may not rest on seeing a full line in a single read.
    for (const std::size_t piece : {1u, 1000u}) {
      Wired w(c.input, piece);
      const auto head = w.head();
      // Stops the test here on success, because error() may only be called on a result that holds
      // no value.
      ASSERT_FALSE(head) << c.what;
      EXPECT_EQ(head.error(), c.error) << c.what << ", pieces of " << piece;
    }
  }
}

// The counterpart of the failures above, so that stricter checks do not refuse valid requests: a
// coding name in another case, spaces around it, and HTTP/1.0 with a declared length.
TEST(HttpRequest, FramingsThatStayAccepted) {
  const std::string cases[] = {
      "POST /upload HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /upload HTTP/1.1\r\nTransfer-Encoding:  chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /upload HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
  };
  for (const auto& raw : cases) {
    for (const std::size_t piece : {1u, 1000u}) {
      Wired w(raw, piece);
      ASSERT_TRUE(w.head()) << raw;
      EXPECT_EQ(w.body(), "abc") << raw;
    }
  }
}

// An empty value or "identity" in any case counts as uncoded. One other coding is enough to count
// as coded, whether it stands later in a list or in a second field of the same name.
TEST(HttpRequest, ContentCodingsOtherThanIdentity) {
  struct Case {
    std::string_view headers;
    bool coded;
  };
  const Case cases[] = {
      {"", false},
      {"Content-Encoding: identity\r\n", false},
      {"content-encoding: Identity\r\n", false},
      {"Content-Encoding: \r\n", false},
      {"Content-Encoding: gzip\r\n", true},
      {"CONTENT-ENCODING: br\r\n", true},
      {"Content-Encoding: identity, deflate\r\n", true},
      {"Content-Encoding: identity\r\nContent-Encoding: gzip\r\n", true},
  };
  for (const auto& c : cases) {
    // The extra fields bring their own line ends, so the last "\r\n" is the blank line that closes
    // the head, also when there are none.
    Wired w(std::string("POST /upload HTTP/1.1\r\nContent-Length: 0\r\n") + std::string(c.headers) +
            "\r\n");
    ASSERT_TRUE(w.head()) << c.headers;
    EXPECT_EQ(w.request->has_content_coding(), c.coded) << c.headers;
  }
}

TEST(HttpRequest, ContinueOnlyWhenAskedAndOnlyOnOpeningTheBody) {
  const std::string asks =
      "POST /upload HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n";
  Wired w(asks + "ok");
  ASSERT_TRUE(w.head());
  // Reading the head alone sends nothing, which leaves the caller free to refuse the upload first.
  EXPECT_EQ(w.wire->output, "");
  w.request->open_body();
  // The second call must add nothing: the whole output is compared, so a repeated interim reply
  // would show.
  w.request->open_body();
  EXPECT_EQ(w.wire->output, "HTTP/1.1 100 Continue\r\n\r\n");

  // HTTP/1.0 has no interim replies, so the Expect field is ignored there.
  Wired http10("POST /upload HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(http10.head());
  http10.request->open_body();
  EXPECT_EQ(http10.wire->output, "");

  // With a declared length of 0 no body is to come, and the client has nothing to wait for.
  Wired no_body("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(no_body.head());
  no_body.request->open_body();
  EXPECT_EQ(no_body.wire->output, "");
}

TEST(HttpRequest, RepliesCarryTheOriginHeaderAndUnansweredRequestsGetAnEmpty500) {
  Wired answered("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answered.head());
  answered.request->answer(text_reply(404, "404"));
  answered.request->answer(text_reply(200, "again"));  // only the first counts
  answered.request->finish();
  // Compared in full, so the "again" reply, a second head or a wrong length would all fail.
  EXPECT_EQ(answered.wire->output,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n404");
  EXPECT_TRUE(answered.wire->finished);

  Wired released("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(released.head());
  // Destroying the request without an answer is what triggers the 500.
  released.request.reset();
  EXPECT_TRUE(released.wire->output.starts_with("HTTP/1.1 500 "));
  // Ending right after the blank line shows that the reply has no body.
  EXPECT_TRUE(
      released.wire->output.ends_with("Content-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n"
                                      "Connection: close\r\n\r\n"));

  // read_head is never called on this one, so the destructor must stay silent.
  Wired never_read("");
  never_read.request.reset();  // no request came: nothing to answer
  EXPECT_EQ(never_read.wire->output, "");
}

}  // namespace
}  // namespace zeph_app::transfer_server
