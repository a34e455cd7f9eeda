// Collects every log record dispatched while it is alive (tests only).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/facade.h"

namespace zeph_testing {

// Installs itself as the log tap on construction, copies each record it is handed into a
// mutex-guarded list that tests query while logging goes on, and clears the tap on destruction.
struct CapturedLine {
  zeph_core::log::Level level;
  std::string target;
  std::string message;
};

class LogCapture : public zeph_core::log::Tap {
 public:
  LogCapture() { zeph_core::log::set_tap(this); }
  ~LogCapture() override { zeph_core::log::set_tap(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void record(zeph_core::log::Level level, std::string_view target,
              std::string_view message) noexcept override {
    // A failed allocation drops the record here, because an exception leaving a noexcept function
    // would terminate the process.
    try {
      std::lock_guard lock(mu_);
      lines_.push_back({level, std::string(target), std::string(message)});
    } catch (...) {
    }
  }

  // Returns a copy, so the caller can walk it without the lock while more records arrive.
  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Messages at one level, in the order logged.
  std::vector<std::string> messages(zeph_core::log::Level level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  // Searches message text at every level, but not the target.
  bool contains(std::string_view needle) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.message.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedLine> lines_;
};

}  // namespace zeph_testing
