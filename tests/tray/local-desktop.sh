#!/bin/bash
# Temporary stand-in for tests/support/with-desktop.sh: runs "$@" on a private session bus with
# Xvfb and openbox.
set -u
if [ -z "${LOCAL_DESKTOP_BUS:-}" ]; then
  exec env LOCAL_DESKTOP_BUS=1 dbus-run-session -- "$0" "$@"
fi
dir=$(mktemp -d)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")" NO_AT_BRIDGE=1 GDK_BACKEND=x11
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.3
"$@"
status=$?
kill $wm $xvfb 2>/dev/null
wait $wm $xvfb 2>/dev/null
rm -rf "$dir"
exit $status
