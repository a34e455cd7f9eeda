/*
 * Ties the process-wide services together and defines how they are looked up and stopped. Window
 * and sink lookups copy a shared_ptr under one mutex, so a caller's object survives a later
 * removal or replacement.
 */
#include "runtime/app.h"

namespace zeph_app::runtime {

AppHandle::AppHandle() : AppHandle(AppOptions{}) {}

AppHandle::AppHandle(AppOptions options)
    : runtime_(options.async_threads), blocking_(options.blocking) {}

AppHandle::~AppHandle() {
  // Pool first: shutdown returns once its threads have ended, so completions they posted are
  // already queued when the runtime begins to stop. The workers are joined in runtime_'s own
  // destructor, before the sink, windows and states are destroyed.
  blocking_.shutdown();
  runtime_.shutdown();
}

Analytics& AppHandle::analytics() const {
  // Static, so the returned reference stays valid without a registration.
  static NoAnalytics none;
  // The managed value lives as long as the registry, that is as long as this handle.
  if (auto managed = states_.get<Analytics>()) return *managed;
  return none;
}

CrashReports& AppHandle::crash_reports() const {
  static NoCrashReports none;
  if (auto managed = states_.get<CrashReports>()) return *managed;
  return none;
}

void AppHandle::set_window(std::string label, std::shared_ptr<WindowPort> window) {
  std::lock_guard lock(mu_);
  windows_.insert_or_assign(std::move(label), std::move(window));
}

void AppHandle::remove_window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::shared_ptr<WindowPort> AppHandle::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppHandle::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

std::shared_ptr<EventSink> AppHandle::event_sink() const {
  std::lock_guard lock(mu_);
  return sink_;
}

}  // namespace zeph_app::runtime
