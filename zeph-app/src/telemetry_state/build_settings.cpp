/*
 * Gathers the build's ZEPH_BUILD_* macros into one constant that callers read by reference.
 */
#include "telemetry_state/build_settings.h"

// Defined by the build for this file alone.
#ifndef ZEPH_BUILD_CRASH_DSN
#define ZEPH_BUILD_CRASH_DSN ""
#endif
#ifndef ZEPH_BUILD_ANALYTICS_KEY
#define ZEPH_BUILD_ANALYTICS_KEY ""
#endif
#ifndef ZEPH_BUILD_FEEDBACK_FORM_ID
#define ZEPH_BUILD_FEEDBACK_FORM_ID ""
#endif
#ifndef ZEPH_BUILD_UPDATE_FEED_URL
#define ZEPH_BUILD_UPDATE_FEED_URL ""
#endif

namespace zeph_app::telemetry_state {

const BuildSettings& build_settings() noexcept {
  // The values are matched by position, so their order must follow the fields of BuildSettings.
  // Each macro must expand to a string literal, whose text lasts as long as the program and keeps
  // the views valid.
  static constexpr BuildSettings kSettings{ZEPH_BUILD_CRASH_DSN, ZEPH_BUILD_ANALYTICS_KEY,
                                           ZEPH_BUILD_FEEDBACK_FORM_ID, ZEPH_BUILD_UPDATE_FEED_URL};
  return kSettings;
}

}  // namespace zeph_app::telemetry_state
