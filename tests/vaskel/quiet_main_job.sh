#!/usr/bin/env bash
# quiet_main_job.sh MNHOST LIBDIR: the main job, on a screen of its own
# without a window manager, succeeds and prints only its own lines: nothing
# that GNUstep logs (NSLog's time-stamped lines, X error reports) or libpng
# writes.
set -u
mnhost=$1 libdir=$2

scratch=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME=$scratch  # GNUstep keeps its defaults there

# Xvfb names a free display through -displayfd; no number to race for.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
if ! read -r -t 60 number <"$scratch/display" || [ -z "$number" ]; then
  echo "Xvfb did not start"
  exit 1
fi
export DISPLAY=":$number"

"$mnhost" "$libdir" >"$scratch/out" 2>&1
rc=$?
cat "$scratch/out"
foreign=$(grep -E \
  -e '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9.]+ [^ ]+\[[0-9]+:[0-9]+\] ' \
  -e 'X-Windows error|Failed to determine offsets|^libpng ' \
  -e '^ +(on display|type|serial number|request code|minor code): ' \
  "$scratch/out")
if [ -n "$foreign" ]; then
  echo "---- lines that are not the main job's own:"
  echo "$foreign"
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  echo "---- the main job failed ($rc)"
  exit 1
fi
