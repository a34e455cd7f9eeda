// Timed harness for the photo-transfer server: one 200 MiB upload over 127.0.0.1 into the
// inbox, beside a bare loopback copy of the same bytes into a file in the same folder (recv
// into 64 KiB, write, sync the file and the folder, as an upload is before its OK) measured
// in the same run, and that copy unsynced for scale. Goals: the upload reaches at least 0.7x the
// bare copy's speed, and resident memory grows by less than 16 MiB while it runs.
//   transfer [runs]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/tcp.h"
#include "testing/loopback_http.h"
#include "testing/temp_dir.h"
#include "timing.h"
#include "transfer_server/server.h"

namespace fs = std::filesystem;
using zeph_bench::Clock;
using zeph_bench::rss_kib;
using zeph_bench::RssPeak;

namespace {

constexpr std::uint64_t kBytes = 200ull * 1024 * 1024;
constexpr std::size_t kBlock = 1024 * 1024;

void send_body(zeph_testing::LoopbackConnection& conn, const std::string& block) {
  for (std::uint64_t sent = 0; sent < kBytes; sent += block.size())
    if (!conn.send(block)) {
      std::fprintf(stderr, "send failed\n");
      std::exit(1);
    }
}

// Seconds for one upload through the server; checks the stored size.
double upload_once(zeph_app::transfer_server::TransferState& state, const fs::path& inbox,
                   const std::string& block) {
  const auto info = zeph_app::transfer_server::get_transfer_info(state);
  const auto t0 = Clock::now();
  zeph_testing::LoopbackConnection conn(info.port);
  conn.send(
      fmt::format("POST /upload?name=big.bin&t={} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Length: {}\r\n\r\n",
                  info.token, kBytes));
  send_body(conn, block);
  const std::string reply = conn.read_all(std::chrono::seconds(120));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::string body = zeph_testing::reply_body(reply);
  if (!body.starts_with("OK ") || fs::file_size(inbox / body.substr(3)) != kBytes) {
    std::fprintf(stderr, "upload failed: %s\n", reply.substr(0, 200).c_str());
    std::exit(1);
  }
  fs::remove(inbox / body.substr(3));
  return s;
}

// Seconds for the same bytes through a plain accept, recv and write loop; `durable`: the file
// and then the folder are synced before the sender is answered, as the server does for an OK.
double bare_copy_once(const fs::path& folder, const std::string& block, bool durable) {
  auto listener = zeph_app::platform::TcpListener::bind("127.0.0.1", 0);
  auto stop = zeph_app::platform::StopSignal::create();
  if (!listener || !stop) std::exit(1);
  const fs::path out = folder / "bare.bin";
  std::thread receiver([&] {
    auto conn = listener->accept(*stop);
    if (!conn) std::exit(1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buf(64 * 1024);
    std::uint64_t got = 0;
    const auto far = Clock::now() + std::chrono::minutes(2);
    while (got < kBytes) {
      auto n = conn->read_some(buf, far);
      if (!n || *n == 0) break;
      if (::write(fd, buf.data(), *n) != static_cast<ssize_t>(*n)) std::exit(1);
      got += *n;
    }
    if (durable) {
      if (::fsync(fd) != 0) std::exit(1);
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || ::fsync(dir) != 0) std::exit(1);
      ::close(dir);
    }
    ::close(fd);
    conn->write_all("k", far);
    conn->finish(Clock::now(), 0);
  });
  const auto t0 = Clock::now();
  zeph_testing::LoopbackConnection conn(listener->port());
  send_body(conn, block);
  conn.read_until("k", std::chrono::seconds(120));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  receiver.join();
  if (fs::file_size(out) != kBytes) std::exit(1);
  fs::remove(out);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  zeph_testing::TempDir dir;
  const fs::path inbox = dir / "inbox";
  std::string block(kBlock, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);

  zeph_app::transfer_server::TransferOptions options;
  options.bind_address = "127.0.0.1";
  options.lan = [] { return std::optional<std::string>(); };
  zeph_app::transfer_server::TransferState state(options);
  if (!zeph_app::transfer_server::start_transfer_server(state, inbox, 0, {})) return 1;

  (void)upload_once(state, inbox, block);  // warm the page cache and the code paths
  double best_upload = 1e9, best_bare = 1e9, best_unsynced = 1e9;
  long growth = 0;
  for (int r = 0; r < runs; ++r) {
    best_unsynced = std::min(best_unsynced, bare_copy_once(dir.path(), block, false));
    best_bare = std::min(best_bare, bare_copy_once(dir.path(), block, true));
    const long before = rss_kib();
    RssPeak peak;
    best_upload = std::min(best_upload, upload_once(state, inbox, block));
    growth = std::max(growth, peak.stop() - before);
  }
  const double mib = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  const double up = mib / best_upload, bare = mib / best_bare, ratio = up / bare;
  std::printf("200 MiB over loopback, best of %d runs\n", runs);
  std::printf("  upload into the inbox       %8.0f MiB/s  (%.3f s)\n", up, best_upload);
  std::printf("  bare socket copy to a file  %8.0f MiB/s  (%.3f s, file and folder synced)\n", bare,
              best_bare);
  std::printf("  the same copy, not synced   %8.0f MiB/s  (%.3f s)\n", mib / best_unsynced,
              best_unsynced);
  std::printf("  ratio                       %8.2fx       (goal >= 0.70x) %s\n", ratio,
              ratio >= 0.7 ? "ok" : "UNDER");
  std::printf("  resident memory growth      %8.1f MiB    (goal < 16 MiB) %s\n", growth / 1024.0,
              growth < 16 * 1024 ? "ok" : "OVER");
  return 0;
}
