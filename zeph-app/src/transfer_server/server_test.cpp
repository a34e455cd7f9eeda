#include "transfer_server/server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/tcp.h"
#include "testing/log_capture.h"
#include "testing/loopback_http.h"
#include "testing/temp_dir.h"
#include "transfer_server/connection_table.h"
#include "transfer_server/token.h"

namespace zeph_app::transfer_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph_testing::LoopbackConnection;
using zeph_testing::reply_body;
using zeph_testing::reply_status;

constexpr std::uint64_t kSecs = 1'700'000'000;

// transfer_progress events as the server publishes them, from any thread.
class Progress {
 public:
  void push(const zeph_core::model::CoreEvent& e) {
    std::lock_guard lock(mu_);
    if (const auto* p = std::get_if<zeph_core::model::TransferProgress>(&e))
      got_.push_back(p->completed * 1000 + p->total);
    cv_.notify_all();
  }
  // completed * 1000 + total of each event, once `n` have come (or after 10 s).
  std::vector<std::uint64_t> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::uint64_t> got_;
};

TransferOptions loopback_options() {
  TransferOptions o;
  o.bind_address = "127.0.0.1";
  // The link names a private address; nothing ever connects to it.
  o.lan = [] { return std::optional<std::string>("192.168.1.20"); };
  o.unix_seconds = [] { return kSecs; };
  return o;
}

std::string upload_head(std::uint16_t port, const std::string& token, std::string_view name,
                        std::uint64_t length) {
  return fmt::format(
      "POST /upload?name={}&t={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n",
      name, token, port, length);
}

std::size_t count_files(const fs::path& inbox, std::string_view suffix) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inbox, ec))
    if (e.path().filename().string().ends_with(suffix)) ++n;
  return n;
}

std::set<std::string> inbox_files(const fs::path& inbox) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(inbox)) names.insert(e.path().filename().string());
  return names;
}

// Waits (at most 10 s) until the inbox holds `n` part files: that many uploads are in handling.
bool wait_for_parts(const fs::path& inbox, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (count_files(inbox, ".part") < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// How many of this process's threads carry the name.
int threads_named(std::string_view name) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = zeph_testing::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

class Server : public ::testing::Test {
 protected:
  zeph_testing::TempDir dir;
  fs::path inbox = dir / "inbox";
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  TransferOptions options = loopback_options();
  std::unique_ptr<TransferState> state;

  zeph_core::model::TransferInfo start() {
    if (!state) state = std::make_unique<TransferState>(options);
    auto info = start_transfer_server(
        *state, inbox, 0, [p = progress](zeph_core::model::CoreEvent e) { p->push(e); });
    EXPECT_TRUE(info) << info.error();
    return info ? *info : zeph_core::model::TransferInfo{};
  }
};

TEST_F(Server, StartStopAndInfo) {
  state = std::make_unique<TransferState>(options);
  EXPECT_EQ(get_transfer_info(*state), stopped_transfer_info());
  EXPECT_EQ(stop_transfer_server(*state), std::nullopt);

  zeph_testing::LogCapture log;
  const auto info = start();
  EXPECT_NE(info.port, 0);
  EXPECT_EQ(info.url, fmt::format("http://192.168.1.20:{}", info.port));
  EXPECT_EQ(info.token.size(), kTokenLength);
  EXPECT_EQ(info.inbox, inbox.string());
  EXPECT_TRUE(info.running);
  EXPECT_TRUE(info.qr);
  EXPECT_TRUE(fs::is_directory(inbox));
  EXPECT_TRUE(log.contains(
      fmt::format("photo-transfer: server started port={} inbox={}", info.port, inbox.string())));

  // A second start changes nothing: same token and port, its own arguments ignored.
  auto again = start_transfer_server(*state, dir / "other", 1, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, info);
  EXPECT_FALSE(fs::exists(dir / "other"));
  EXPECT_EQ(get_transfer_info(*state), info);

  const std::string page = zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_status(page), 200);
  EXPECT_NE(reply_body(page).find("上傳"), std::string::npos);

  // Stop answers the server as it was, still "running"; afterwards nothing listens.
  const auto stopped = stop_transfer_server(*state);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, info);
  EXPECT_TRUE(log.contains("photo-transfer: server stopped (received 0 total)"));
  EXPECT_EQ(get_transfer_info(*state), stopped_transfer_info());
  EXPECT_THROW(LoopbackConnection{info.port}, std::runtime_error);

  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find(info.token), std::string::npos);
  EXPECT_NE(start().token, info.token);  // a restart pairs anew
}

// A crash leaves the part file of an upload it cut off; the first start of the next run
// removes it (no upload can be running yet) and nothing else.
TEST_F(Server, TheFirstStartRemovesPartFilesACrashLeft) {
  const auto stale = dir.write("inbox/.1700000000_0_IMG_0001.JPG.part", "half a photo");
  // An earlier version's part file too long to be a stored upload, and one that may be one.
  const std::string earlier_long = "1700000000_5_" + std::string(236, 'n') + ".part";
  const auto stale_earlier = dir.write("inbox/" + earlier_long, "half a photo");
  const auto done = dir.write("inbox/1700000000_1_IMG_0002.JPG", "a photo");
  const auto other = dir.write("inbox/notes.part", "not ours");
  const auto maybe_stored = dir.write("inbox/1700000000_4_IMG_0004.JPG.part", "a photo?");
  const auto outside = dir.write("elsewhere.jpg", "keep");
  fs::create_symlink(outside, inbox / ".1700000000_2_link.jpg.part");
  zeph_testing::LogCapture log;
  start();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_earlier));
  EXPECT_EQ(inbox_files(inbox), (std::set<std::string>{"1700000000_1_IMG_0002.JPG", "notes.part",
                                                       "1700000000_4_IMG_0004.JPG.part",
                                                       ".1700000000_2_link.jpg.part"}));
  EXPECT_EQ(zeph_testing::read_file(outside), "keep");
  EXPECT_TRUE(log.contains("photo-transfer: removed an unfinished upload left by an earlier run: " +
                           stale.string()));

  // A later start of the same run leaves part files alone: an upload of the stopped server
  // may still be receiving into one.
  ASSERT_TRUE(stop_transfer_server(*state));
  const auto receiving = dir.write("inbox/.1700000000_3_IMG_0003.JPG.part", "arriving");
  start();
  EXPECT_TRUE(fs::exists(receiving));
  (void)done;
  (void)other;
  (void)maybe_stored;
}

// The phone was told OK: whatever its name, a stored upload is never taken for a part file.
TEST_F(Server, AStoredUploadNamedLikeAPartFileSurvivesTheNextRun) {
  const auto info = start();
  const std::string reply = zeph_testing::http_exchange(
      info.port, upload_head(info.port, info.token, "IMG_1234.jpg.part", 5) + "photo");
  const std::string stored = fmt::format("{}_0_IMG_1234.jpg.part", kSecs);
  ASSERT_EQ(reply_body(reply), "OK " + stored);

  state.reset();  // the next run starts its server anew
  start();
  EXPECT_EQ(inbox_files(inbox), std::set<std::string>{stored});
  EXPECT_EQ(zeph_testing::read_file(inbox / stored), "photo");
}

// Another server on the inbox (in the app a second process, here a second state on another
// port) finds the first one's upload arriving: it is no crash's leftover.
TEST_F(Server, ASecondServerOnTheInboxLeavesTheFirstOnesUploadWhole) {
  const auto info = start();
  LoopbackConnection running(info.port);
  running.send(upload_head(info.port, info.token, "first.jpg", 8) + "half");
  ASSERT_TRUE(wait_for_parts(inbox, 1));
  TransferState other(options);
  ASSERT_TRUE(start_transfer_server(other, inbox, 0, {}));
  EXPECT_EQ(count_files(inbox, ".part"), 1u);
  running.send("done");
  EXPECT_EQ(reply_body(running.read_all()), fmt::format("OK {}_0_first.jpg", kSecs));
  EXPECT_EQ(zeph_testing::read_file(inbox / fmt::format("{}_0_first.jpg", kSecs)), "halfdone");

  // Stopped, the first server still owns the upload it is receiving.
  LoopbackConnection late(info.port);
  late.send(upload_head(info.port, info.token, "late.jpg", 8) + "half");
  ASSERT_TRUE(wait_for_parts(inbox, 1));
  ASSERT_TRUE(stop_transfer_server(*state));
  ASSERT_TRUE(stop_transfer_server(other));
  TransferState third(options);
  ASSERT_TRUE(start_transfer_server(third, inbox, 0, {}));
  EXPECT_EQ(count_files(inbox, ".part"), 1u);
  late.send("done");
  EXPECT_EQ(reply_body(late.read_all()), fmt::format("OK {}_1_late.jpg", kSecs));
  EXPECT_EQ(zeph_testing::read_file(inbox / fmt::format("{}_1_late.jpg", kSecs)), "halfdone");
}

// With no server left on the inbox, a start clears what a crash left even when an earlier one
// found the inbox held.
TEST_F(Server, AStartAloneOnTheInboxClearsWhatACrashLeft) {
  const auto info = start();
  TransferState other(options);
  const auto stale = dir.write("inbox/.1700000000_7_IMG_0007.JPG.part", "half a photo");
  ASSERT_TRUE(start_transfer_server(other, inbox, 0, {}));
  EXPECT_TRUE(fs::exists(stale));
  ASSERT_TRUE(stop_transfer_server(other));
  ASSERT_TRUE(stop_transfer_server(*state));
  ASSERT_TRUE(start_transfer_server(other, inbox, 0, {}));
  EXPECT_FALSE(fs::exists(stale));
  (void)info;
}

TEST_F(Server, WithoutALanAddressTheLinkNamesTheBindAddress) {
  options.lan = [] { return std::optional<std::string>(); };
  const auto info = start();
  EXPECT_EQ(info.url, fmt::format("http://0.0.0.0:{}", info.port));
  EXPECT_EQ(info.qr, std::nullopt);
  EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "GET /?t=x HTTP/1.1\r\n\r\n")),
            200);
}

TEST_F(Server, StartFailuresLeaveItStopped) {
  auto taken = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  state = std::make_unique<TransferState>(options);
  const auto busy = start_transfer_server(*state, inbox, taken->port(), {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            fmt::format("server 啟動失敗（port {}）：Address already in use", taken->port()));
  EXPECT_EQ(get_transfer_info(*state), stopped_transfer_info());
  EXPECT_TRUE(fs::is_directory(inbox));  // the inbox stays

  dir.write("file", "x");
  const auto no_inbox = start_transfer_server(*state, dir / "file" / "inbox", 0, {});
  ASSERT_FALSE(no_inbox);
  EXPECT_EQ(no_inbox.error(), "inbox 目錄建立失敗：Not a directory");
  EXPECT_EQ(get_transfer_info(*state), stopped_transfer_info());
}

TEST_F(Server, UploadsOfOneNameInOneSecondAllSurvive) {
  auto info = start();
  // Two at once: both are past their checks and receiving before either is stored.
  LoopbackConnection a(info.port), b(info.port);
  a.send(upload_head(info.port, info.token, "a.jpg", 6) + "aaa");
  b.send(upload_head(info.port, info.token, "a.jpg", 6) + "bbb");
  ASSERT_TRUE(wait_for_parts(inbox, 2));
  a.send("AAA");
  b.send("BBB");
  const std::string ra = a.read_all(), rb = b.read_all();
  EXPECT_EQ(reply_status(ra), 200);
  EXPECT_EQ(reply_status(rb), 200);
  EXPECT_NE(reply_body(ra), reply_body(rb));
  auto events = progress->wait_for(2);
  std::ranges::sort(events);  // the two finish in either order
  EXPECT_EQ(events, (std::vector<std::uint64_t>{1001, 2002}));

  // A restart within the same second counts from 0 again, and still replaces nothing.
  ASSERT_TRUE(stop_transfer_server(*state));
  info = start();
  const std::string rc = zeph_testing::http_exchange(
      info.port, upload_head(info.port, info.token, "a.jpg", 6) + "cccCCC");
  EXPECT_EQ(reply_body(rc), fmt::format("OK {}_2_a.jpg", kSecs));
  EXPECT_EQ(progress->wait_for(3).back(), 1001u);  // the new server's first upload

  std::set<std::string> contents;
  for (const auto& name : inbox_files(inbox))
    contents.insert(zeph_testing::read_file(inbox / name));
  EXPECT_EQ(contents, (std::set<std::string>{"aaaAAA", "bbbBBB", "cccCCC"}));
}

// Loopback addresses of four clients other than 127.0.0.1 (one address holds at most two slots).
constexpr const char* kFourClients[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

TEST_F(Server, FifthRequestIsBusyUntilASlotFrees) {
  zeph_testing::LogCapture log;
  // The four stalled uploads keep their slots whatever their pace, and a newcomer does not
  // wait for one: this is the limit itself.
  options.slots.kept_rate = 0;
  options.slots.wait = 0s;
  const auto info = start();
  std::vector<std::unique_ptr<LoopbackConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<LoopbackConnection>(info.port, kFourClients[i]));
    slow.back()->send(upload_head(info.port, info.token, fmt::format("s{}.jpg", i), 4) + "ab");
  }
  ASSERT_TRUE(wait_for_parts(inbox, 4));
  EXPECT_EQ(threads_named("zeph-transfer"), 1);
  EXPECT_EQ(threads_named("zeph-xfer-req"), 4);

  const std::string busy = zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_status(busy), 503);
  EXPECT_EQ(reply_body(busy), "503 busy");
  EXPECT_NE(busy.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos);
  EXPECT_TRUE(log.contains("photo-transfer: too many in-flight uploads, rejecting with 503"));

  slow[0]->send("cd");
  EXPECT_EQ(reply_status(slow[0]->read_all()), 200);
  int status = 0;
  for (int tries = 0; tries < 200 && status != 200;
       ++tries) {  // the slot frees just after the reply
    status = reply_status(zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n"));
    if (status != 200) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 200);
  for (int i = 1; i < 4; ++i) {
    slow[i]->send("cd");
    EXPECT_EQ(reply_status(slow[i]->read_all()), 200);
  }
  EXPECT_EQ(progress->wait_for(4).size(), 4u);
}

// Sends a byte to each connection every 100 ms until dropped, as a client holding its slots
// on purpose does.
class Trickle {
 public:
  explicit Trickle(std::vector<LoopbackConnection*> conns)
      : thread_([this, conns = std::move(conns)] {
          while (!stop_.load()) {
            for (auto* conn : conns) (void)conn->send("x");
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Trickle() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The status of the reply that ends a slow upload, waiting at most 5 s for it.
int ended_with(LoopbackConnection& conn) {
  return reply_status(conn.read_until("\r\n\r\n", 5s));
}

// Another phone (127.0.0.2) gets the page and stores its photo as the server's first.
void expect_another_phone_served(const zeph_core::model::TransferInfo& info) {
  LoopbackConnection page(info.port, "127.0.0.2");
  page.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply_status(page.read_all()), 200);
  LoopbackConnection phone(info.port, "127.0.0.2");
  phone.send(upload_head(info.port, info.token, "phone.jpg", 5) + "photo");
  EXPECT_EQ(reply_body(phone.read_all()), fmt::format("OK {}_0_phone.jpg", kSecs));
}

TEST_F(Server, OneClientHoldsAtMostTwoSlotsAndSlowBodiesAreEnded) {
  zeph_testing::LogCapture log;
  options.limits.min_rate = 1000;  // 2,000 bytes in each window of 2 s
  options.limits.rate_window = 2s;
  const auto info = start();
  std::vector<std::unique_ptr<LoopbackConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<LoopbackConnection>(info.port));
    slow.back()->send(upload_head(info.port, info.token, fmt::format("s{}.jpg", i), 100'000) + "a");
    if (i < 2) {
      ASSERT_TRUE(wait_for_parts(inbox, i + 1));
    }
  }
  const Trickle trickle({slow[0].get(), slow[1].get()});
  for (int i = 2; i < 4; ++i) {
    const std::string reply = slow[i]->read_all(5s);
    EXPECT_EQ(reply_status(reply), 503) << i;
    EXPECT_EQ(reply_body(reply), "503 busy") << i;
  }
  EXPECT_TRUE(
      log.contains("photo-transfer: too many requests from one address, rejecting with 503"));
  expect_another_phone_served(info);  // meanwhile

  // The trickles end at the close of their first window, well before the deadline.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ended_with(*slow[i]), 500) << i;
  EXPECT_TRUE(
      log.contains("photo-transfer: failed to receive body: upload too slow (fewer than 2000 bytes "
                   "in 2000 ms)"));
  EXPECT_EQ(inbox_files(inbox), std::set<std::string>{fmt::format("{}_0_phone.jpg", kSecs)});
}

TEST_F(Server, SlowBodiesFromFourClientsGiveTheirSlotsBack) {
  options.limits.min_rate = 1000;  // 1,000 bytes in each window of 1 s
  options.limits.rate_window = 1s;
  options.slots.kept_rate = 0;  // no newcomer ends them: their own pace does
  options.slots.wait = 0s;
  const auto info = start();
  std::vector<std::unique_ptr<LoopbackConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<LoopbackConnection>(info.port, kFourClients[i]));
    slow.back()->send(upload_head(info.port, info.token, fmt::format("s{}.jpg", i), 100'000) + "a");
  }
  ASSERT_TRUE(wait_for_parts(inbox, 4));
  const Trickle trickle({slow[0].get(), slow[1].get(), slow[2].get(), slow[3].get()});
  EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n")), 503);

  const auto before = std::chrono::steady_clock::now();
  for (auto& conn : slow) EXPECT_EQ(ended_with(*conn), 500);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  const std::string stored = zeph_testing::http_exchange(
      info.port, upload_head(info.port, info.token, "next.jpg", 4) + "next");
  EXPECT_EQ(reply_body(stored), fmt::format("OK {}_0_next.jpg", kSecs));
  EXPECT_EQ(inbox_files(inbox), std::set<std::string>{fmt::format("{}_0_next.jpg", kSecs)});
}

TEST_F(Server, NoWayOutLeaksASlot) {
  options.limits.deadline = 300ms;
  options.limits.max_bytes = 8;
  const auto info = start();
  const std::string head = upload_head(info.port, info.token, "x.jpg", 6);
  for (int round = 0; round < 2; ++round) {  // more failures than there are slots
    EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "GET /nothing HTTP/1.1\r\n\r\n")),
              404);
    EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "POST /upload HTTP/1.1\r\n\r\n")),
              403);
    EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\nbad\r\n\r\n")),
              400);
    EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port,
                                                       upload_head(info.port, info.token, "x", 9))),
              413);
    EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, head + "ab")), 500);  // stalls
    {
      LoopbackConnection gone(info.port);  // leaves in the middle of the body
      gone.send(head + "ab");
      ASSERT_TRUE(wait_for_parts(inbox, 1));
    }
    LoopbackConnection{info.port};  // connects and says nothing
  }
  std::vector<std::unique_ptr<LoopbackConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<LoopbackConnection>(info.port, kFourClients[i]));
    slow.back()->send(upload_head(info.port, info.token, fmt::format("s{}.jpg", i), 4) + "ab");
  }
  EXPECT_TRUE(wait_for_parts(inbox, 4));  // all four slots are free again
  for (auto& conn : slow) {
    conn->send("cd");
    EXPECT_EQ(reply_status(conn->read_all()), 200);
  }
}

TEST_F(Server, StopDoesNotWaitForARunningUpload) {
  const auto info = start();
  LoopbackConnection upload(info.port);
  upload.send(upload_head(info.port, info.token, "late.jpg", 8) + "half");
  ASSERT_TRUE(wait_for_parts(inbox, 1));

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_transfer_server(*state));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  upload.send("done");
  const std::string reply = upload.read_all();
  EXPECT_EQ(reply_body(reply), fmt::format("OK {}_0_late.jpg", kSecs));
  EXPECT_EQ(zeph_testing::read_file(inbox / fmt::format("{}_0_late.jpg", kSecs)), "halfdone");
  EXPECT_EQ(progress->wait_for(1), (std::vector<std::uint64_t>{1001}));
}

TEST_F(Server, DeclaredSizeOverTheLimitIsRefusedBeforeContinue) {
  const auto info = start();
  LoopbackConnection conn(info.port);
  conn.send(
      fmt::format("POST /upload?name=big.jpg&t={} HTTP/1.1\r\nHost: pc\r\nContent-Length: {}\r\n"
                  "Expect: 100-continue\r\n\r\n",
                  info.token, kMaxUploadBytes + 1));
  const std::string reply = conn.read_all();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << reply;
  EXPECT_EQ(reply_body(reply), "413 Payload Too Large (max 209715200 bytes)");
  EXPECT_TRUE(inbox_files(inbox).empty());
}

TEST_F(Server, StalledBodyFailsByTheDeadline) {
  zeph_testing::LogCapture log;
  options.limits.deadline = 1s;
  const auto info = start();
  LoopbackConnection conn(info.port);
  const auto before = std::chrono::steady_clock::now();
  conn.send(upload_head(info.port, info.token, "stall.jpg", 100) + "only a little");
  const std::string reply = conn.read_all(5s);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(reply_status(reply), 500);
  EXPECT_EQ(reply_body(reply), "500");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(
      log.contains("photo-transfer: failed to receive body: upload read deadline exceeded"));
  EXPECT_TRUE(inbox_files(inbox).empty());
}

TEST_F(Server, WireRepliesForOtherRequests) {
  const auto info = start();
  struct Case {
    std::string_view request;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"HEAD / HTTP/1.1\r\n\r\n", 405, "405"},
      {"GET /index.html HTTP/1.1\r\n\r\n", 404, "404"},
      {"POST /upload?t=wrong HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 403, "403 Forbidden"},
      {"this is not http\r\n\r\n", 400, "400"},
  };
  for (const auto& c : cases) {
    const std::string reply =
        zeph_testing::http_exchange(info.port, c.request);  // ends with the close
    EXPECT_EQ(reply_status(reply), c.status) << c.request;
    EXPECT_EQ(reply_body(reply), c.body) << c.request;
  }
}

// Loopback connections from one client address that have sent part of a head and stall.
std::vector<std::unique_ptr<LoopbackConnection>> stalled_heads(std::uint16_t port, const char* from,
                                                               int count) {
  std::vector<std::unique_ptr<LoopbackConnection>> conns;
  for (int i = 0; i < count; ++i) {
    conns.push_back(std::make_unique<LoopbackConnection>(port, from));
    conns.back()->send("GET / HTTP/1.1\r\nHo");
  }
  return conns;
}

// Waits (at most 10 s) until `n` connection threads run: that many connections have a place.
bool wait_for_connection_threads(int n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (threads_named("zeph-xfer-req") < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(Server, ProtocolFaultsAreRefusedAtOnceAndTheNextRequestWorks) {
  const auto info = start();
  const std::string up = fmt::format("POST /upload?name=x.jpg&t={} HTTP/1.1\r\n", info.token);
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"identity coding", up + "Transfer-Encoding: identity\r\n\r\nbody"},
      {"chunked, then gzip", up + "Transfer-Encoding: chunked, gzip\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
      {"not quite chunked", up + "Transfer-Encoding: xchunked\r\n\r\nbody"},
      {"no version", "GET / \r\n\r\n"},
  };
  for (const auto& c : cases) {
    LoopbackConnection conn(info.port);
    conn.send(c.request);
    // Well within the 30 s head deadline that a request held until then would take.
    const std::string reply = conn.read_all(5s);
    EXPECT_EQ(reply_status(reply), 400) << c.what;
    EXPECT_EQ(reply_body(reply), "400") << c.what;
    EXPECT_TRUE(inbox_files(inbox).empty()) << c.what;  // nothing stored, not even empty
    const std::string next = zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply_status(next), 200) << "after " << c.what;
  }
  const std::string stored = zeph_testing::http_exchange(
      info.port, upload_head(info.port, info.token, "x.jpg", 4) + "body");
  EXPECT_EQ(reply_body(stored), fmt::format("OK {}_0_x.jpg", kSecs));
}

TEST_F(Server, ACodingUnderTheChunksIsNotImplementedAndNothingStored) {
  zeph_testing::LogCapture log;
  const auto info = start();
  const std::string up = fmt::format("POST /upload?name=x.jpg&t={} HTTP/1.1\r\n", info.token);
  const std::string gzip_body = "a\r\n\x1f\x8b\x08\0\0\0\0\0\0\x03\r\n0\r\n\r\n";
  for (const std::string codings : {"Transfer-Encoding: gzip, chunked\r\n",
                                    "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
    LoopbackConnection conn(info.port);
    conn.send(up + codings + "\r\n" + gzip_body);
    const std::string reply = conn.read_all(5s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 501 Not Implemented\r\n")) << reply;
    EXPECT_EQ(reply_body(reply), "501");
    EXPECT_TRUE(inbox_files(inbox).empty()) << codings;
  }
  EXPECT_TRUE(log.contains("photo-transfer: transfer coding not supported, rejecting with 501"));
  const std::string stored = zeph_testing::http_exchange(
      info.port, up + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n");
  EXPECT_EQ(reply_body(stored), fmt::format("OK {}_0_x.jpg", kSecs));
}

TEST_F(Server, OneHostCannotHoldEveryConnection) {
  zeph_testing::LogCapture log;
  const auto info = start();
  auto own = stalled_heads(info.port, "127.0.0.1", static_cast<int>(kMaxConnectionsPerAddress));
  ASSERT_TRUE(wait_for_connection_threads(static_cast<int>(kMaxConnectionsPerAddress)));
  // More from the same host are turned away, each with its whole reply and no reset: it may
  // finish sending the request that had arrived before it was answered.
  const std::string part(64 * 1024, 'x');
  std::vector<std::unique_ptr<LoopbackConnection>> extra;
  for (int i = 0; i < 12; ++i) {
    extra.push_back(std::make_unique<LoopbackConnection>(info.port, "127.0.0.1"));
    EXPECT_TRUE(
        extra.back()->send(upload_head(info.port, info.token, "more.jpg", 4 * part.size()) + part));
  }
  for (auto& conn : extra) {
    std::string reply = conn->read_until("503 busy", 5s);
    EXPECT_TRUE(conn->send(part + part + part));
    reply += conn->read_all(5s);
    EXPECT_EQ(reply_status(reply), 503);
    EXPECT_EQ(reply_body(reply), "503 busy");
    EXPECT_EQ(conn->ended(), LoopbackConnection::End::Closed);
  }
  EXPECT_TRUE(
      log.contains("photo-transfer: too many connections from one address, rejecting with 503"));
  expect_another_phone_served(info);
  EXPECT_EQ(inbox_files(inbox), std::set<std::string>{fmt::format("{}_0_phone.jpg", kSecs)});
}

TEST_F(Server, AFullTableGivesWayToARealUpload) {
  zeph_testing::LogCapture log;
  const auto info = start();
  // The first connection says nothing at all: it has stalled longest.
  auto silent = std::make_unique<LoopbackConnection>(info.port, "127.0.0.2");
  ASSERT_TRUE(wait_for_connection_threads(1));
  std::vector<std::unique_ptr<LoopbackConnection>> stalled;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    const int count = static_cast<int>(kMaxConnectionsPerAddress) - (stalled.empty() ? 1 : 0);
    for (auto& c : stalled_heads(info.port, from, count)) stalled.push_back(std::move(c));
  }
  ASSERT_TRUE(wait_for_connection_threads(static_cast<int>(kMaxConnections)));
  std::this_thread::sleep_for(options.head_fair_time);  // each has had its fair time

  LoopbackConnection phone(info.port, "127.0.0.6");
  phone.send(upload_head(info.port, info.token, "phone.jpg", 5) + "photo");
  EXPECT_EQ(reply_body(phone.read_all()), fmt::format("OK {}_0_phone.jpg", kSecs));
  EXPECT_TRUE(log.contains("photo-transfer: closed the connection stalled longest in its head"));
  // The silent one gave its place: it is closed without a reply.
  EXPECT_EQ(silent->read_all(5s), "");
  EXPECT_NE(silent->ended(), LoopbackConnection::End::Open);
  // And the next phone gets in too.
  EXPECT_EQ(reply_status(zeph_testing::http_exchange(info.port, "GET / HTTP/1.1\r\n\r\n")), 200);
}

// Connections from a host that holds request slots on purpose: each sends an upload head and
// then `hold` (nothing, or a trickle of the body), and reconnects at once when it is cut or
// turned away. Bounded: each connection pauses 20 ms between attempts, and all stop when dropped.
class SlotHolders {
 public:
  enum class Hold { NoBodyAfterExpect, Trickle };

  SlotHolders(std::uint16_t port, const std::string& token, std::vector<const char*> addresses,
              Hold hold) {
    for (const char* from : addresses)
      threads_.emplace_back([this, port, token, from, hold] { run(port, token, from, hold); });
  }
  ~SlotHolders() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  // Requests that were sent in full and got a slot or a refusal.
  int attempts() const { return attempts_.load(); }

 private:
  void run(std::uint16_t port, const std::string& token, const char* from, Hold hold) {
    while (!stop_.load()) {
      try {
        LoopbackConnection conn(port, from);
        std::string head = fmt::format(
            "POST /upload?name=hold.jpg&t={} HTTP/1.1\r\nContent-Length: 1000000\r\n", token);
        head += hold == Hold::NoBodyAfterExpect ? "Expect: 100-continue\r\n\r\n" : "\r\n";
        if (conn.send(head)) ++attempts_;
        while (!stop_.load()) {
          // Just above 1 KiB/s: 300 bytes every 200 ms.
          if (hold == Hold::Trickle && !conn.send(std::string(300, 'x'))) break;
          (void)conn.read_all(200ms);
          if (conn.ended() != LoopbackConnection::End::Open) break;
        }
      } catch (const std::runtime_error&) {
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> attempts_{0};
  std::vector<std::thread> threads_;
};

// Waits (at most 10 s) until `n` request threads hold part files or wait in a body.
bool wait_for_attempts(const SlotHolders& holders, int n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (holders.attempts() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Two addresses of one host (an alias on the LAN) take every slot, two each, and take them
// back whenever they lose one; a phone at a third address is served every time.
TEST_F(Server, AHostWithTwoAddressesCannotHoldEverySlotAgainstAPhone) {
  zeph_testing::LogCapture log;
  options.limits.min_rate = 1000;  // the trickle keeps this pace
  options.limits.rate_window = 2s;
  const auto info = start();
  for (const auto hold : {SlotHolders::Hold::NoBodyAfterExpect, SlotHolders::Hold::Trickle}) {
    SCOPED_TRACE(hold == SlotHolders::Hold::Trickle ? "trickle" : "no body after Expect");
    const auto before = count_files(inbox, ".jpg");
    {
      const SlotHolders host(info.port, info.token,
                             {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}, hold);
      ASSERT_TRUE(wait_for_attempts(host, 4));
      std::this_thread::sleep_for(300ms);  // every slot held
      int served = 0;
      for (int i = 0; i < 12; ++i) {
        LoopbackConnection phone(info.port, "127.0.0.4");
        phone.send(upload_head(info.port, info.token, "phone.jpg", 64 * 1024) +
                   std::string(64 * 1024, 'p'));
        const std::string reply = phone.read_all(5s);
        if (reply_status(reply) == 200) ++served;
      }
      EXPECT_EQ(served, 12);
      // The host did come back for its slots: a holder notices its cut on its next read, up
      // to 200 ms on, which a fast build's twelve uploads can finish within.
      EXPECT_TRUE(wait_for_attempts(host, 5));
    }
    EXPECT_EQ(count_files(inbox, ".jpg"), before + 12);
  }
  EXPECT_TRUE(log.contains("photo-transfer: ended a request to make room for a newcomer"));
}

// However many addresses the host uses (here one slot from each of four), its reconnects only
// push each other out; a phone sending at normal speed is served each time, waiting at most
// until the host's newest holders have had their fair time.
TEST_F(Server, AHostWithAnAddressPerSlotCannotKeepAPhoneOut) {
  options.slots.fair_time = 200ms;
  const auto info = start();
  const SlotHolders host(info.port, info.token,
                         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
                         SlotHolders::Hold::NoBodyAfterExpect);
  ASSERT_TRUE(wait_for_attempts(host, 4));
  std::this_thread::sleep_for(300ms);  // every slot held past its fair time
  int served = 0;
  for (int i = 0; i < 12; ++i) {
    LoopbackConnection phone(info.port, "127.0.0.6");
    phone.send(upload_head(info.port, info.token, "phone.jpg", 64 * 1024) +
               std::string(64 * 1024, 'p'));
    if (reply_status(phone.read_all(5s)) == 200) ++served;
  }
  EXPECT_EQ(served, 12);
  EXPECT_TRUE(wait_for_attempts(host, 5));  // the host came back for its slots
}

// A flood of connections that each send a byte of their head every few milliseconds, and come
// back when cut, fills every place; a phone whose head comes 20 to 150 ms after it connects is
// given its fair time and served each time.
TEST_F(Server, ASlowHeadFloodDoesNotPushOutAPhoneStillSendingItsHead) {
  const auto info = start();
  const char* flood_from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread flood([&] {
    std::vector<std::unique_ptr<LoopbackConnection>> conns;
    const auto connect = [&](const char* from) -> std::unique_ptr<LoopbackConnection> {
      try {
        auto c = std::make_unique<LoopbackConnection>(info.port, from);
        c->send("GET / HTTP/1.1\r\nX-Pad: ");
        return c;
      } catch (const std::runtime_error&) {
        return nullptr;
      }
    };
    for (const char* from : flood_from)
      for (unsigned i = 0; i < kMaxConnectionsPerAddress; ++i) conns.push_back(connect(from));
    while (!stop.load()) {
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (conns[i] && conns[i]->send("a")) continue;
        conns[i] = connect(flood_from[i / kMaxConnectionsPerAddress]);  // cut: come back
        ++reconnects;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      t.join();
    }
  } join{stop, flood};
  ASSERT_TRUE(wait_for_connection_threads(static_cast<int>(kMaxConnections)));
  std::this_thread::sleep_for(1200ms);  // the flood is past its fair time

  const auto seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(20, 150);
  int served = 0;
  for (int i = 0; i < 10; ++i) {
    LoopbackConnection phone(info.port, "127.0.0.6");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    phone.send(upload_head(info.port, info.token, fmt::format("p{}.jpg", i), 5) + "photo");
    if (reply_body(phone.read_all(5s)) == fmt::format("OK {}_{}_p{}.jpg", kSecs, i, i)) ++served;
  }
  EXPECT_EQ(served, 10);
  EXPECT_GT(reconnects.load(), 0);  // the phones did push flood connections out
}

}  // namespace
}  // namespace zeph_app::transfer_server
