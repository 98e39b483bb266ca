#!/usr/bin/env bash
# Set-up, build and the whole test suite.
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
# Tests that touch user defaults get a HOME of their own.
export HOME=${MN_TEST_HOME:-$(mktemp -d)}
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600

# The whole suite once more under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (options: cmake/MNTargets.cmake, suppressions:
# cmake/lsan.supp). ThreadSanitizer is not run: GNUstep and its run time are
# not built for it, so it reports their own class set-up locks and objects
# freed after an uninstrumented release as faults.
asan=${ASAN_BUILD_DIR:-$here/build-asan}
cmake -S "$here" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMN_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$jobs"
cd "$asan"
ctest --output-on-failure -j"$jobs" --timeout 600
