#!/usr/bin/env bash
# Set-up, build and the main job: the host program loads every built library
# by its file name and calls it as the managed application does.
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
"$build/bin/mnhost" "$build/lib"
