// The speed a user feels in the window for a big library: the end-to-end timing flow
// (zeph-app/gui_tests/e2e/scan_timing.mjs) driving the built program over a generated library
// of 20,000 photos of 272 pixels (every one analysed by the scan): the best of three cold scans
// (the first of the session printed beside it), the best of three warm rescans and a warm
// rescan after a restart, each beside the engine's own scan of the same folder in the same run
// (its rounds in one engine process, as the window's are in one program; the restart beside a
// new engine process), with where the time goes and the page's longest stall. Goals: the
// window's cold scan takes at most 1.2 times the engine's, its warm rescan at most 1.3 times.
//
//   window_scan [--photos N] [--width W]
//
// The library is written once below $TMPDIR (zeph-window-scan/) and reused. Runs the flow under
// zeph-app/gui_tests/run_gui_tests.sh (a virtual display of its own); needs Node.js.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scan_folder.h"

int main(int argc, char** argv) {
#if defined(ZEPH_GUI_RUNNER) && defined(ZEPH_TIMING_FLOW) && defined(ZEPH_NODE_PROGRAM) && \
    defined(ZEPH_PROGRAM) && defined(ZEPH_PHOTO_HELPER)
  std::string photos = "20000", width = "272";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--photos" && i + 1 < argc) {
      photos = argv[++i];
    } else if (arg == "--width" && i + 1 < argc) {
      width = argv[++i];
    } else {
      std::fprintf(stderr, "usage: window_scan [--photos N] [--width W]\n");
      return 2;
    }
  }
  const std::filesystem::path dir = zeph_bench::temp_root() / "zeph-window-scan";
  std::filesystem::create_directories(dir);
  const std::filesystem::path artefacts = dir / "artefacts";
  ::setenv("ZEPH_TIMING_PHOTOS", photos.c_str(), 1);
  ::setenv("ZEPH_TIMING_WIDTH", width.c_str(), 1);
  ::setenv("ZEPH_TIMING_DIR", dir.c_str(), 1);
  ::setenv("ZEPH_TIMING_RESTART", "1", 1);
  // A cold scan of 20,000 photos takes minutes on a small machine.
  if (!std::getenv("ZEPH_GUI_TIMEOUT")) ::setenv("ZEPH_GUI_TIMEOUT", "3600", 1);
  std::vector<std::string> args = {
      "bash",       ZEPH_GUI_RUNNER,   ZEPH_NODE_PROGRAM, ZEPH_TIMING_FLOW,
      ZEPH_PROGRAM, ZEPH_PHOTO_HELPER, artefacts.string()};
  std::vector<char*> argv_out;
  for (auto& a : args) argv_out.push_back(a.data());
  argv_out.push_back(nullptr);
  std::printf("window_scan: %s photos of %s pixels in %s\n", photos.c_str(), width.c_str(),
              dir.c_str());
  std::fflush(stdout);
  ::execvp("bash", argv_out.data());
  std::perror("window_scan: bash");
  return 1;
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr,
               "window_scan: built without the program, its photo helper or Node.js (a build "
               "with tests and Node.js has them)\n");
  return 1;
#endif
}
