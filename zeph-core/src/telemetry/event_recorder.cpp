#include "telemetry/event_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include "files/atomic_write.h"
#include "json/utf8.h"
#include "log/file_logger.h"
#include "telemetry/scrub.h"

namespace zeph_core::telemetry {

std::int64_t unix_seconds(std::chrono::system_clock::time_point moment) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void append_event_line(const std::filesystem::path& log_path, std::string_view line) {
  (void)files::create_private_dirs(log_path.parent_path());
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)log::write_all(fd, line);
  ::close(fd);
}

EventRecorder::EventRecorder(std::filesystem::path log_path, EventContext context,
                             std::function<bool()> enabled, Send send)
    : log_path_(std::move(log_path)),
      context_(std::move(context)),
      enabled_(std::move(enabled)),
      send_(std::move(send)) {}

void EventRecorder::record(std::string_view name, EventProps props) {
  (void)queue_.post([this, name = json::to_valid_utf8(name),
                     props = scrub_event_props(std::move(props))] { deliver(name, props); });
}

void EventRecorder::deliver(const std::string& name, const EventProps& props) {
  if (!enabled_()) return;
  if (send_) send_(name, props, context_);
  // The line is built after the send has returned, so `ts` tells when it went out.
  append_event_line(log_path_, event_log_line(name, props, context_,
                                              unix_seconds(std::chrono::system_clock::now())));
}

void record_ui_event(EventRecorder& sink, std::string_view name, EventProps props) {
  sink.record(name, std::move(props));
}

void record_app_event(EventRecorder& sink, std::string_view name, EventProps props) {
  sink.record(name, std::move(props));
}

}  // namespace zeph_core::telemetry
