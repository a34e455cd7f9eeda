// The crash-report seam: application errors sent to the crash-report service. The
// telemetry side implements it and is registered as the managed CrashReports; until then
// nothing is sent and no event id comes back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeph_app::runtime {

class CrashReports {
 public:
  virtual ~CrashReports() = default;
  // Sends one error-level message; the service's event id, or none when no client runs.
  virtual std::optional<std::string> capture_app_error(std::string_view code,
                                                       std::string_view message,
                                                       std::string_view location) = 0;
};

class NoCrashReports final : public CrashReports {
 public:
  std::optional<std::string> capture_app_error(std::string_view, std::string_view,
                                               std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace zeph_app::runtime
