#!/usr/bin/env bash
# Set-up, build and the main job: the host program loads every built library
# by its file name and calls it as the managed application does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
source "$here/scripts/display.sh"
"$build/bin/mnhost" "$build/lib"
