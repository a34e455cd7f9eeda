/*
 * Feeds raw HTTP/1.1 text through an in-memory stream into the real HttpRequest and
 * handle_transfer_request, then compares the reply bytes, the returned count and the files in a
 * temporary inbox. The clock is fixed, so a stored name can be predicted as seconds, number and
 * cleaned name. The count and the inbox carry over from one run to the next within a test, which
 * is why expected numbers climb from 0. The file steps can be wrapped to record their order or to
 * fail.
 */
#include "transfer_server/handler.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/loopback_http.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

namespace zeph_app::transfer_server {
namespace {

namespace fs = std::filesystem;
using zeph_testing::reply_body;
using zeph_testing::reply_status;

// Letters and digits that need no percent-encoding, so the token can stand in a query as it is;
// the tests rely on its first character being "A".
constexpr std::string_view kToken = "AbCdEfGh23456789";
constexpr std::uint64_t kSecs = 1'700'000'000;

// The given headers land right before the blank line, so each must bring its own CRLF; with none,
// the blank line follows Content-Length directly.
std::string upload(std::string_view target, std::string_view body, std::string_view headers = "") {
  return fmt::format("POST {} HTTP/1.1\r\nHost: pc\r\nContent-Length: {}\r\n{}\r\n{}", target,
                     body.size(), headers, body);
}

// Sends the body as one chunk with its size in hex, so 17 bytes are announced as "11", and
// declares no total length. The body must not be empty: a first chunk of size 0 would already end
// it.
std::string chunked_upload(std::string_view target, std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: pc\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n",
      target, body.size(), body);
}

// With the error code a folder that does not exist gives an empty set instead of throwing; the
// test with a missing inbox needs that, since run() lists the inbox at each final reply.
std::set<std::string> inbox_files(const fs::path& inbox) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inbox, ec))
    names.insert(e.path().filename().string());
  return names;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty inbox and a
// count of 0, while the runs inside one test share both.
class Handler : public ::testing::Test {
 protected:
  zeph_testing::TempDir dir;
  std::atomic<std::uint64_t> received{0};
  UploadContext ctx;

  Handler() {
    ctx.inbox = dir.path();
    ctx.token = kToken;
    // The handler counts through this pointer into the fixture, so a test can read the count
    // directly as well as from the result.
    ctx.received = &received;
    ctx.unix_seconds = [] { return kSecs; };
  }

  struct Result {
    std::optional<std::uint64_t> stored;
    std::string reply;
    std::set<std::string> inbox_at_reply;  // the inbox as the final reply went out
  };

  // What the file steps and the reply did, in order, once watch() is on.
  std::vector<std::string> steps;
  std::string fail_sync_of;  // "file" or "folder": that sync answers EIO

  // Swaps in file steps that note each call and then do the real work. They read fail_sync_of at
  // the time of the call, so a test can change it between runs without calling this again.
  void watch() {
    ctx.files.sync = [this](int fd) {
      struct stat st {};
      EXPECT_EQ(::fstat(fd, &st), 0);
      const bool folder = S_ISDIR(st.st_mode);
      // The link shows the name the open file has at this moment. A file synced before its rename
      // is therefore noted under its ".part" name, which makes the order visible.
      const std::string path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd)).string();
      steps.push_back(folder ? "sync folder " + path
                             : fmt::format("sync file {} ({} bytes)", path, st.st_size));
      // The failing sync is still noted, but the real one is skipped.
      if (fail_sync_of == (folder ? "folder" : "file")) return EIO;
      return UploadFileSteps::sync_fd(fd);
    };
    ctx.files.rename = [this](int from_dir, const char* from, int to_dir, const char* to) {
      steps.push_back(fmt::format("rename {} {}", from, to));
      return UploadFileSteps::rename_no_replace_at(from_dir, from, to_dir, to);
    };
  }

  // Takes one raw request through head, handler and finish, as one connection would. With
  // stall_at_end the peer goes silent after the input instead of closing, which is how slow and
  // late bodies are played.
  Result run(std::string raw, bool stall_at_end = false) {
    auto wire = std::make_shared<zeph_testing::MemoryWire>();
    wire->input = std::move(raw);
    wire->stall_at_end = stall_at_end;
    Result r;
    wire->on_write = [&](std::string_view bytes) {
      // The interim reply goes out before the body is stored; noting it would put a wrong moment
      // into the steps and the inbox listing.
      if (bytes.starts_with("HTTP/1.1 100 ")) return;
      r.inbox_at_reply = inbox_files(ctx.inbox);
      steps.push_back(fmt::format("reply {}", reply_status(std::string(bytes))));
    };
    HttpRequest request(std::make_unique<zeph_testing::MemoryStream>(wire));
    // The head is expected to parse in every test here, and an hour keeps its deadline out of
    // play.
    EXPECT_TRUE(request.read_head(std::chrono::steady_clock::now() + std::chrono::hours(1)));
    r.stored = handle_transfer_request(request, ctx);
    // finish() sends a 500 if nothing was answered, so it has to come before the output is copied.
    // The destructor's second call then does nothing, and no write reaches the callback after the
    // result is returned.
    request.finish();
    r.reply = wire->output;
    return r;
  }
};

// No request here carries a token, so a 403 is the sign that a target was taken for an upload,
// while a 405 shows it never got as far as the token check.
TEST_F(Handler, RoutesByMethodAndRawTarget) {
  struct Case {
    std::string_view method;
    std::string_view target;
    int status;
    std::string_view type;
  };
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/?t=anything", 200, "text/html; charset=utf-8"},  // no token check for the page
      {"GET", "/index.html", 404, "text/plain"},
      {"GET", "/upload", 404, "text/plain"},
      {"HEAD", "/", 405, "text/plain"},
      {"OPTIONS", "/upload", 405, "text/plain"},
      {"PUT", "/upload", 405, "text/plain"},
      {"POST", "/", 405, "text/plain"},
      {"POST", "/elsewhere", 405, "text/plain"},
      {"get", "/", 405, "text/plain"},          // methods are case-sensitive
      {"POST", "/uploads", 403, "text/plain"},  // any target beginning "/upload" is an upload
  };
  for (const auto& c : cases) {
    const auto r = run(fmt::format("{} {} HTTP/1.1\r\nHost: pc\r\n\r\n", c.method, c.target));
    EXPECT_EQ(reply_status(r.reply), c.status) << c.method << " " << c.target;
    EXPECT_NE(r.reply.find(fmt::format("\r\nContent-Type: {}\r\n", c.type)), std::string::npos);
    EXPECT_NE(r.reply.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos);
    const std::string body = reply_body(r.reply);
    // Most error bodies are just the status number; the refusal for the token also carries its
    // phrase, and the page is known by its heading.
    if (c.status == 200)
      EXPECT_NE(body.find("傳相去 ZEPH"), std::string::npos);
    else if (c.status == 403)
      EXPECT_EQ(body, "403 Forbidden");
    else
      EXPECT_EQ(body, std::to_string(c.status));
  }
}

TEST_F(Handler, QueryTokenWhenNotEmptyElseHeader) {
  const std::string right = fmt::format("X-ZEPH-Token: {}\r\n", kToken);
  struct Case {
    const char* what;
    std::string target;
    std::string headers;
    int status;
  };
  // In the last row %41 stands for "A", the token's first character. Decoding the value would give
  // the right token, so the 403 shows that the raw text is compared.
  const Case cases[] = {
      {"right in query, wrong in header", fmt::format("/upload?t={}", kToken),
       "X-ZEPH-Token: no\r\n", 200},
      {"empty query value, header decides", "/upload?t=", right, 200},
      {"header only, any case", "/upload", fmt::format("x-zeph-token: {}\r\n", kToken), 200},
      {"wrong in query, right in header", "/upload?t=nope", right, 403},
      {"neither", "/upload?name=a.jpg", "", 403},
      {"right characters, one short", fmt::format("/upload?t={}", kToken.substr(1)), "", 403},
      {"first of two t wins", fmt::format("/upload?t=nope&t={}", kToken), "", 403},
      {"second header ignored", "/upload",
       fmt::format("X-ZEPH-Token: no\r\nX-ZEPH-Token: {}\r\n", kToken), 403},
      {"query value not decoded", fmt::format("/upload?t=%41{}", kToken.substr(1)), "", 403},
  };
  for (const auto& c : cases) {
    const auto r = run(upload(c.target, "x", c.headers));
    EXPECT_EQ(reply_status(r.reply), c.status) << c.what;
  }
}

TEST_F(Handler, StoredNamesStayInsideTheInbox) {
  struct Case {
    std::string name_query;
    std::string stored;
  };
  // The six escaped bytes in the second row are two UTF-8 characters and become two underscores,
  // one per character, not per byte. A bare ".." may stay because the seconds and number in front
  // make it an ordinary file name. "%FF" is not valid UTF-8 and falls back to "photo", as does the
  // broken escape "%zz".
  const std::vector<Case> cases = {
      {"name=IMG%2012.JPG", "IMG 12.JPG"},
      {"name=%E7%85%A7%E7%89%87.jpg", "__.jpg"},
      {"name=a%zz.jpg", "photo"},
      {"name=..%2F..%2Fevil.jpg", ".._.._evil.jpg"},
      {"name=%2Fetc%2Fx", "_etc_x"},
      {"name=a%2Fb", "a_b"},
      {"name=%00", "photo"},
      {"name=..", ".."},
      {"name=%FF", "photo"},
      {"other=1", "photo"},
  };
  std::set<std::string> expected;
  // The index doubles as the number in the stored name, which works because each case stores
  // exactly one file: case 3 is named with 3 and returns a count of 4.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = run(upload(fmt::format("/upload?{}&t={}", cases[i].name_query, kToken), "data"));
    const std::string name = fmt::format("{}_{}_{}", kSecs, i, cases[i].stored);
    EXPECT_EQ(reply_body(r.reply), "OK " + name) << cases[i].name_query;
    EXPECT_EQ(r.stored, i + 1);
    expected.insert(name);
  }
  // Comparing the whole set also shows that no part file or stray name was left behind.
  EXPECT_EQ(inbox_files(dir.path()), expected);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.jpg"));
}

// The same name is sent three times in the same second, so the number alone keeps the files apart.
// It is the count before the upload: 0, 1 and 2, with 1, 2 and 3 returned.
TEST_F(Handler, StoresBodiesExactlyAndCountsEachUpload) {
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  const auto first = run(upload(target, "first body"));
  const auto second = run(chunked_upload(target, "second, chunked"));
  const auto empty = run(upload(target, ""));
  EXPECT_EQ(first.stored, 1u);
  EXPECT_EQ(second.stored, 2u);
  EXPECT_EQ(empty.stored, 3u);
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_0_a.jpg", kSecs)), "first body");
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_1_a.jpg", kSecs)), "second, chunked");
  // An empty body still makes a file. Its presence is checked first because file_size throws when
  // there is none.
  EXPECT_TRUE(fs::exists(dir / fmt::format("{}_2_a.jpg", kSecs)));
  EXPECT_EQ(fs::file_size(dir / fmt::format("{}_2_a.jpg", kSecs)), 0u);
}

TEST_F(Handler, NeverReplacesAFileThatIsThere) {
  // A restart in the same second counts from 0 again; another upload is still arriving
  // under the name the second one would take.
  dir.write(fmt::format("{}_0_a.jpg", kSecs), "older upload");
  // The first upload finds number 0 taken and lands on 1. The second finds this part file under
  // number 1 and lands on 2, so a part file reserves its name just as a stored one does.
  dir.write(fmt::format(".{}_1_b.jpg.part", kSecs), "another upload arriving");
  // The doubled braces come out of this format as "{}", leaving a place for the name. The result
  // is known only at run time, hence fmt::runtime below.
  const std::string target = fmt::format("/upload?name={{}}&t={}", kToken);
  const auto a = run(upload(fmt::format(fmt::runtime(target), "a.jpg"), "new a"));
  const auto b = run(upload(fmt::format(fmt::runtime(target), "b.jpg"), "new b"));
  EXPECT_EQ(reply_body(a.reply), fmt::format("OK {}_1_a.jpg", kSecs));
  EXPECT_EQ(reply_body(b.reply), fmt::format("OK {}_2_b.jpg", kSecs));
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_0_a.jpg", kSecs)), "older upload");
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format(".{}_1_b.jpg.part", kSecs)),
            "another upload arriving");
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_1_a.jpg", kSecs)), "new a");
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_2_b.jpg", kSecs)), "new b");
}

TEST_F(Handler, SizeLimitDeclaredAndDelivered) {
  ctx.limits.max_bytes = 16;
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  const std::string too_large = "413 Payload Too Large (max 16 bytes)";
  zeph_testing::LogCapture log;

  // Declared over the limit: refused before the body, with no interim reply.
  const auto declared = run(fmt::format(
      "POST {} HTTP/1.1\r\nContent-Length: 17\r\nExpect: 100-continue\r\n\r\n", target));
  EXPECT_TRUE(declared.reply.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << declared.reply;
  EXPECT_EQ(reply_body(declared.reply), too_large);
  EXPECT_TRUE(log.contains("photo-transfer: upload too large (17 bytes), rejected"));

  // Exactly the limit is stored; one byte more, sent chunked (no declared size), is not.
  EXPECT_EQ(run(upload(target, std::string(16, 'x'))).stored, 1u);
  // With no declared length the early check lets this through, and the limit is met while the body
  // is being received.
  const auto delivered = run(chunked_upload(target, std::string(17, 'x')));
  EXPECT_EQ(delivered.stored, std::nullopt);
  EXPECT_EQ(reply_status(delivered.reply), 413);
  EXPECT_EQ(reply_body(delivered.reply), too_large);
  // The part file is gone before the phone hears of the refusal.
  EXPECT_EQ(delivered.inbox_at_reply, std::set<std::string>{fmt::format("{}_0_a.jpg", kSecs)});
  EXPECT_TRUE(log.contains("photo-transfer: upload exceeded 16 bytes, rejected"));
  EXPECT_EQ(inbox_files(dir.path()), std::set<std::string>{fmt::format("{}_0_a.jpg", kSecs)});
}

TEST_F(Handler, ACompressedBodyIsRefusedAndNothingStored) {
  zeph_testing::LogCapture log;
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  // The space after \x8b matters: a hex digit there would be read as part of the escape.
  const auto coded = run(upload(target, "\x1f\x8b compressed", "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(coded.stored, std::nullopt);
  EXPECT_TRUE(coded.reply.starts_with("HTTP/1.1 415 Unsupported Media Type\r\n")) << coded.reply;
  EXPECT_EQ(reply_body(coded.reply), "415");
  EXPECT_TRUE(inbox_files(dir.path()).empty());
  EXPECT_TRUE(log.contains("photo-transfer: content coding not supported (upload rejected)"));
  // Without a token the token is what counts.
  EXPECT_EQ(reply_status(run(upload("/upload", "x", "Content-Encoding: gzip\r\n")).reply), 403);

  // "identity" means no coding was applied, so it is accepted. The stored name has number 0, so
  // the refusals before it used up no number.
  const auto plain = run(upload(target, "photo", "Content-Encoding: identity\r\n"));
  EXPECT_EQ(plain.stored, 1u);
  EXPECT_EQ(zeph_testing::read_file(dir / fmt::format("{}_0_a.jpg", kSecs)), "photo");
}

TEST_F(Handler, ContinueComesOnlyAfterTheChecks) {
  const auto forbidden =
      run("POST /upload HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_TRUE(forbidden.reply.starts_with("HTTP/1.1 403 Forbidden\r\n"));
  // Both replies are in the output back to back, so the prefix proves that the interim one came
  // first and that the final one followed it directly.
  const auto ok = run(fmt::format(
      "POST /upload?t={} HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nabc",
      kToken));
  EXPECT_TRUE(ok.reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
}

TEST_F(Handler, FailedBodyLeavesNoFileAndAnswers500) {
  zeph_testing::LogCapture log;
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  struct Case {
    const char* what;
    std::string raw;
    bool stall;
    std::string_view logged;
  };
  // The 10240 bytes in the messages are min_rate times rate_window, 1024 bytes a second for 10
  // seconds. That window ends long before the 120 second deadline, so a silent peer is reported as
  // too slow, not as late.
  const Case cases[] = {
      {"peer goes silent", fmt::format("POST {} HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc", target),
       true, "failed to receive body: upload too slow (fewer than 10240 bytes in 10000 ms)"},
      {"Expect, then no body at all",
       fmt::format("POST {} HTTP/1.1\r\nContent-Length: 50\r\nExpect: 100-continue\r\n\r\n",
                   target),
       true, "failed to receive body: upload too slow (fewer than 10240 bytes in 10000 ms)"},
      {"peer leaves early",
       fmt::format("POST {} HTTP/1.1\r\nContent-Length: 50\r\n\r\nshort", target), false,
       "failed to receive body: connection closed before the body was complete"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.raw, c.stall);
    std::string_view last = r.reply;  // after the interim reply, when there was one
    // 25 is the length of the interim reply with its two line ends; what remains starts at the
    // final status line.
    if (last.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) last.remove_prefix(25);
    EXPECT_EQ(reply_status(last), 500) << c.what;
    EXPECT_EQ(reply_body(r.reply), "500");
    // Removed before the answer: a phone that retries at once finds no half file.
    EXPECT_TRUE(r.inbox_at_reply.empty()) << c.what;
    EXPECT_TRUE(log.contains(c.logged)) << c.what;
  }
  EXPECT_TRUE(inbox_files(dir.path()).empty());

  // Silent past the deadline before the pace is judged.
  ctx.limits.deadline = std::chrono::milliseconds(1);
  const auto late =
      run(fmt::format("POST {} HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc", target), true);
  EXPECT_EQ(reply_status(late.reply), 500);
  EXPECT_TRUE(log.contains("failed to receive body: upload read deadline exceeded"));
  EXPECT_TRUE(inbox_files(dir.path()).empty());

  // The part file cannot be created in a folder that does not exist. The path in the message still
  // has number 0, since none of the failed uploads was counted.
  ctx.inbox = dir / "missing";
  const auto no_inbox = run(upload(target, "abc"));
  EXPECT_EQ(reply_status(no_inbox.reply), 500);
  EXPECT_TRUE(log.contains(
      fmt::format("failed to receive body: cannot create {}: No such file or directory",
                  (dir / "missing" / fmt::format(".{}_0_a.jpg.part", kSecs)).string())));
  EXPECT_EQ(received.load(), 0u);
}

// A power cut right after the OK must not take the photo: the file's bytes are on disk before
// it takes its name, and the folder's new entry before the phone hears OK.
TEST_F(Handler, OkComesOnlyOnceFileAndFolderAreOnDisk) {
  watch();
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  const std::string part = fmt::format(".{}_0_a.jpg.part", kSecs);
  const std::string stored = fmt::format("{}_0_a.jpg", kSecs);
  // The links under /proc give resolved paths, so the expected path must be free of symbolic links
  // too.
  const std::string inbox = fs::canonical(dir.path()).string();
  // This is 24 times 8192 plus 5, or 196613 bytes. The uneven tail would be missing from the size
  // noted at the sync if the last piece were still unwritten.
  const std::string body(3 * kCopyBytes * 8 + 5, 'p');  // more than one write's worth

  const auto r = run(upload(target, body));
  EXPECT_EQ(reply_body(r.reply), "OK " + stored);
  // The whole list is compared, so a missing, repeated or swapped step fails the test.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       fmt::format("sync file {}/{} ({} bytes)", inbox, part, body.size()),
                       fmt::format("rename {} {}", part, stored),
                       "sync folder " + inbox,
                       "reply 200",
                   }));
  EXPECT_EQ(zeph_testing::read_file(dir / stored), body);
}

TEST_F(Handler, AFailedSyncAnswers500AndKeepsNothing) {
  zeph_testing::LogCapture log;
  watch();
  const std::string target = fmt::format("/upload?name=a.jpg&t={}", kToken);
  struct Case {
    const char* fail;
    std::string_view logged;
  };
  // The two syncs fail on either side of the rename. When the folder's fails, the photo already
  // has its final name, so it is that name which must be gone again before the 500 goes out.
  const Case cases[] = {
      {"file", "photo-transfer: failed to receive body: cannot sync "},
      {"folder", "photo-transfer: failed to sync "},
  };
  for (const auto& c : cases) {
    fail_sync_of = c.fail;
    const auto r = run(upload(target, "photo"));
    EXPECT_EQ(reply_status(r.reply), 500) << c.fail;
    EXPECT_EQ(r.stored, std::nullopt) << c.fail;
    // The phone is told to keep its copy, and nothing of it stays to be scanned as stored.
    EXPECT_TRUE(r.inbox_at_reply.empty()) << c.fail;
    EXPECT_TRUE(log.contains(c.logged)) << c.fail;
  }
  EXPECT_EQ(received.load(), 0u);
  EXPECT_TRUE(inbox_files(dir.path()).empty());
  // An empty value matches neither kind, so both syncs are real again. The upload then gets number
  // 0, which shows that the failures left neither a count nor a file in the way.
  fail_sync_of.clear();
  EXPECT_EQ(reply_body(run(upload(target, "photo")).reply), fmt::format("OK {}_0_a.jpg", kSecs));
}

TEST_F(Handler, LogsNeitherTheTokenNorTheTarget) {
  zeph_testing::LogCapture log;
  run(upload(fmt::format("/upload?name=secret-name.jpg&t={}", kToken), "abc"));
  // This token is 16 characters long like the right one, so it is refused for its content and not
  // its length.
  run(upload("/upload?name=x.jpg&t=WrongTokenValue1", "abc"));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.target, "zeph_app::transfer_server");
    EXPECT_EQ(line.message.find(kToken), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("WrongTokenValue1"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("/upload"), std::string::npos) << line.message;
  }
  // The stored name is logged, unlike the token and the target, so the loop above is not passing
  // merely because nothing was written.
  EXPECT_TRUE(log.contains(
      fmt::format("photo-transfer: received {}_0_secret-name.jpg (3 bytes, total 1)", kSecs)));
  EXPECT_TRUE(log.contains("photo-transfer: token verification failed (upload rejected)"));
}

}  // namespace
}  // namespace zeph_app::transfer_server
