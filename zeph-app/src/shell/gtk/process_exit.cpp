/*
 * Flushes the log and standard streams by hand, because _exit runs no exit handlers or
 * destructors.
 */
#include "shell/gtk/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "log/facade.h"

namespace zeph_app::shell {

void exit_process(int code) noexcept {
  if (auto* logger = zeph_core::log::logger()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace zeph_app::shell
