#!/usr/bin/env bash
# Runs a GUI program (a test or a benchmark) under a virtual display with a window manager,
# in a temporary HOME and XDG folders, with a time-out:
#   run_gui_tests.sh PROGRAM [ARGS...]
# ZEPH_GUI_TIMEOUT sets the time-out in seconds (default 300).
set -euo pipefail
program=$1
shift

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Software rendering on the virtual display; no accessibility bus, no desktop portal.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

session=()
if command -v dbus-run-session >/dev/null; then session=(dbus-run-session --); fi
# Not exec'd: the temporary folders (a scan test's library among them) go when it ends.
status=0
timeout --kill-after=10 "${ZEPH_GUI_TIMEOUT:-300}" "${session[@]}" \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  bash -c 'openbox >/dev/null 2>&1 & exec "$@"' gui "$program" "$@" || status=$?
exit "$status"
