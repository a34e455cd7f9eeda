// Random version-4 UUIDs: the anonymous install id and the crash-report event ids.
#pragma once

#include <string>

#include "log/crash.h"

namespace zeph_core::telemetry {

using Uuid = log::CrashEventId;

// 16 bytes from the system's cryptographically secure source, with the version (4) and
// variant (10) bits set.
Uuid random_uuid_v4();

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case.
std::string uuid_text(const Uuid& id);
// The 32 hexadecimal digits without hyphens (the crash-report service's event id form).
std::string uuid_hex(const Uuid& id);

}  // namespace zeph_core::telemetry
