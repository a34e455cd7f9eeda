#include "search/cancel.h"

#include <atomic>

namespace zeph_core::search {
namespace {
// Relaxed is enough: a late view of the flag only delays cancellation by one poll.
std::atomic<bool> g_cancel{false};
}  // namespace

bool is_cancel_requested() noexcept { return g_cancel.load(std::memory_order_relaxed); }
void reset_cancel() noexcept { g_cancel.store(false, std::memory_order_relaxed); }
void request_cancel() noexcept { g_cancel.store(true, std::memory_order_relaxed); }

}  // namespace zeph_core::search
