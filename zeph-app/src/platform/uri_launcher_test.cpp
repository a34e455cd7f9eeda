// The desktop hand-off reports a URI that nothing can open instead of pretending success.
#include "platform/uri_launcher.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

TEST(GioUriLauncher, AUriWithoutAnyHandlerFailsWithGiosText) {
  // No desktop files and no virtual file systems: nothing can handle any scheme.
  zeph_testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "data-dirs").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  zeph_app::platform::GioUriLauncher launcher;
  const auto result = launcher.launch("x-zeph-test-nothing:hello");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
