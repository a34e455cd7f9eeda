/*
 * Turns fatal signals, uncaught exceptions and reported panics into crash output. A signal handler
 * may neither allocate nor lock, so the setters prepare paths and version text beforehand and
 * publish them through atomic pointers; on_fatal_signal only reads them, fills fixed buffers and
 * raises the signal again. std::terminate goes through report_panic, which hands over to
 * handle_panic once install_panic_hook has run and otherwise prints to standard error. Until
 * set_signal_crash_dir has succeeded, a fatal signal leaves only its standard-error line.
 */
#include "log/hook.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/crash.h"
#include "log/file_logger.h"
#include "log/panic.h"
#include "log/text.h"
#include "version.h"

namespace zeph_core::log {
namespace {

std::atomic<bool> g_hook_installed{false};

// Prepared texts for the signal handlers; replaced ones are kept until the process ends, since
// a handler on another thread may still read them.
struct SignalCrashPaths {
  std::string record;      // "<dir>/last_crash.json"
  std::string tmp_prefix;  // "<dir>/.last_crash.json.tmp-"
};
std::atomic<const SignalCrashPaths*> g_signal_paths{nullptr};
std::atomic<const char*> g_signal_version{nullptr};  // JSON-escaped
// Numbers the temporary files, so that two threads crashing at once do not pick the same name.
std::atomic<unsigned> g_signal_writes{0};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fixed-size text for the signal handler: no allocation; remembers when it ran out of room.
template <std::size_t N>
struct SignalText {
  char data[N];
  std::size_t len = 0;
  bool overflow = false;

  void put(const char* s) noexcept {
    for (; *s != '\0'; ++s) {
      // Keeps one byte back for the NUL that c_str adds. Text that does not fit is cut and
      // flagged, and the caller decides whether a cut text is usable.
      if (len + 1 >= N) {
        overflow = true;
        return;
      }
      data[len++] = *s;
    }
  }
  void put(std::uint64_t v) noexcept {
    // The largest 64-bit value has 20 digits; the last byte is the NUL. Digits are filled in from
    // the end, and the do loop makes 0 print as "0".
    char digits[21];
    std::size_t at = sizeof digits - 1;
    digits[at] = '\0';
    do {
      digits[--at] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    put(digits + at);
  }
  const char* c_str() noexcept {
    data[len] = '\0';
    return data;
  }
  std::string_view view() const noexcept { return std::string_view(data, len); }
};

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

template <std::size_t N>
void put_timestamp(SignalText<N>& out) noexcept {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) {
    out.put("0.000Z");
    return;
  }
  const auto ms = static_cast<std::uint64_t>(now.tv_nsec / 1000000);
  out.put(static_cast<std::uint64_t>(now.tv_sec));
  out.put(".");
  // Pads to three digits: 42 ms gets one zero and gives 042, 5 ms gets two and gives 005.
  if (ms < 100) out.put("0");
  if (ms < 10) out.put("0");
  out.put(ms);
  out.put("Z");
}

// Same layout as the hook's record; only async-signal-safe calls.
void write_signal_record(const SignalCrashPaths& paths, const char* message) noexcept {
  SignalText<1024> body;
  body.put("{\n  \"event_id\": null,\n  \"location\": \"");
  // put reads up to a NUL, so kUnknownLocation must view a NUL-terminated text.
  body.put(kUnknownLocation.data());
  body.put("\",\n  \"message\": \"");
  body.put(message);
  body.put("\",\n  \"ts\": \"");
  put_timestamp(body);
  body.put("\",\n  \"version\": \"");
  const char* version = g_signal_version.load(std::memory_order_acquire);
  body.put(version != nullptr ? version : "");
  body.put("\"\n}");

  SignalText<PATH_MAX + 64> tmp;
  tmp.put(paths.tmp_prefix.c_str());
  tmp.put(static_cast<std::uint64_t>(::getpid()));
  tmp.put("-sig");
  tmp.put(static_cast<std::uint64_t>(g_signal_writes.fetch_add(1)));
  // A cut path would name another file and a cut body would be broken JSON, so nothing is written
  // then.
  if (tmp.overflow || body.overflow) return;
  const char* tmp_path = tmp.c_str();
  // O_EXCL refuses a name that already exists, such as a leftover of an earlier process with the
  // same id.
  const int fd = ::open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_all(fd, body.view());
  // The rename puts the record in place in one step, so a reader finds the old record or the
  // complete new one. If closing, writing or renaming fails, the temporary file is removed and the
  // old record stays.
  if (::close(fd) != 0 || !written || ::rename(tmp_path, paths.record.c_str()) != 0)
    ::unlink(tmp_path);
}

// Writes the crash record first and the standard-error line second, for example "[PANIC] fatal
// signal SIGSEGV (@ ...)".
extern "C" void on_fatal_signal(int sig, siginfo_t*, void*) {
  const int saved_errno = errno;
  SignalText<64> message;
  message.put("fatal signal ");
  message.put(signal_name(sig));
  if (const SignalCrashPaths* paths = g_signal_paths.load(std::memory_order_acquire))
    write_signal_record(*paths, message.c_str());
  SignalText<128> line;
  line.put("[PANIC] ");
  line.put(message.c_str());
  line.put(" (@ ");
  line.put(kUnknownLocation.data());
  line.put(")\n");
  (void)write_all(STDERR_FILENO, line.view());
  errno = saved_errno;
  // SA_RESETHAND restored the default action: the signal ends the process as it would have.
  ::raise(sig);
}

// Reports the exception in flight, if there is one, and ends the process with status 101.
[[noreturn]] void on_terminate() noexcept {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const zeph::Panic&) {
      // Reported where it was raised.
    } catch (const std::exception& ex) {
      report_panic(ex.what(), kUnknownLocation);
    } catch (...) {
      report_panic("unknown error", kUnknownLocation);
    }
  } else {
    report_panic("unknown error", kUnknownLocation);
  }
  // Has to come before _exit, which runs no destructors or atexit handlers.
  flush_crash_reports();
  ::_exit(101);
}

// Leaves the thread's alternate stack in place when it had one before.
struct ThreadAltStack {
  void* memory = nullptr;
  ~ThreadAltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    // Switched off before the memory is freed, or a signal late in the thread's life would run on
    // freed memory.
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};

}  // namespace

void install_panic_hook() noexcept {
  // A version the program set earlier is kept.
  if (g_signal_version.load(std::memory_order_acquire) == nullptr)
    set_signal_crash_version(zeph_core::version());
  // Must precede ensure_thread_signal_stack, which does nothing while the hook counts as not
  // installed.
  g_hook_installed.store(true, std::memory_order_release);
  ensure_thread_signal_stack();
  struct sigaction sa {};
  sa.sa_sigaction = &on_fatal_signal;
  // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
  // left. It takes effect only on threads that have an alternate stack.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

bool panic_hook_installed() noexcept {
  return g_hook_installed.load(std::memory_order_acquire);
}

void install_terminate_handler() noexcept {
  std::set_terminate(&on_terminate);
}

void report_panic(std::string_view message, std::string_view location) noexcept {
  if (panic_hook_installed()) {
    handle_panic(message, location);
    return;
  }
  // Without the hook the report is built whole and goes out through write_all; if memory runs out,
  // it is lost.
  try {
    std::string line = "panicked at ";
    line += location;
    line += ":\n";
    append_utf8_lossy(line, message);
    line += '\n';
    (void)write_all(STDERR_FILENO, line);
  } catch (...) {
  }
}

void set_signal_crash_dir(const std::filesystem::path& dir) noexcept {
  try {
    const std::string name(kCrashFileName);
    // The temporary file shares the record's directory, because rename cannot cross file systems.
    auto paths = std::make_unique<const SignalCrashPaths>(
        SignalCrashPaths{(dir / name).native(), (dir / ("." + name + ".tmp-")).native()});
    // The paths they replace are never freed (a signal handler may be reading them), only kept.
    static std::mutex retired_mu;
    static std::vector<std::unique_ptr<const SignalCrashPaths>> retired;
    std::lock_guard lock(retired_mu);
    // Room is made before the swap so that emplace_back cannot throw after it. If this allocation
    // fails, the old paths stay published.
    retired.reserve(retired.size() + 1);
    if (const SignalCrashPaths* old =
            g_signal_paths.exchange(paths.release(), std::memory_order_acq_rel))
      retired.emplace_back(old);
  } catch (...) {
  }
}

// Stores the version ready for use inside a JSON string: quotes and backslashes get a backslash,
// so a"b becomes a\"b, and control characters below 0x20 are dropped.
void set_signal_crash_version(std::string_view version) noexcept {
  try {
    std::string escaped;
    for (char c : version) {
      if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += c;
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        escaped += c;
      }
    }
    auto copy = std::make_unique<char[]>(escaped.size() + 1);
    escaped.copy(copy.get(), escaped.size());
    copy[escaped.size()] = '\0';
    // A text it replaces is never freed (a signal handler may be reading it), only kept.
    static std::mutex retired_mu;
    static std::vector<std::unique_ptr<const char[]>> retired;
    std::lock_guard lock(retired_mu);
    retired.reserve(retired.size() + 1);
    if (const char* old = g_signal_version.exchange(copy.release(), std::memory_order_acq_rel))
      retired.emplace_back(old);
  } catch (...) {
  }
}

// Alternate stacks belong to one thread, so each thread that should survive a stack overflow long
// enough to report it has to call this itself.
void ensure_thread_signal_stack() noexcept {
  thread_local ThreadAltStack alt;
  thread_local bool checked = false;
  // Before the hook is installed the call leaves `checked` unset, so a later one can still do the
  // work. After that a thread tries once, even if the allocation fails.
  if (checked || !panic_hook_installed()) return;
  checked = true;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  // With a PATH_MAX of 4096 the handler's text buffers alone take 5,376 bytes (1024 + 4160 + 64 +
  // 128), so a larger buffer there must be weighed against this size.
  const std::size_t size = 64 * 1024;
  void* memory = std::malloc(size);
  if (memory == nullptr) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    std::free(memory);
    return;
  }
  // Recorded only once the stack is in use; the destructor then takes it down when the thread
  // ends.
  alt.memory = memory;
}

}  // namespace zeph_core::log
