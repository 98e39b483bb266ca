#!/usr/bin/env bash
# Set-up, build and the whole test suite.
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
# Tests that touch user defaults get a HOME of their own.
export HOME=${MN_TEST_HOME:-$(mktemp -d)}
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# libwendrel's tests (tap, ownership, grabber) once more under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (options and
# suppressions: tests/wendrel/tap/). Only what those tests need is built. ThreadSanitizer is not run: GNUstep and
# its run time are not built for it, so it reports their own class set-up
# locks and objects freed after an uninstrumented release as faults.
asan=${ASAN_BUILD_DIR:-$here/build-asan}
cmake -S "$here" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMN_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$(nproc)" --target test_tap_platform test_wendrel_tap test_tap_stress \
  wendrel_ownership_tests wendrel_grabber_tests wendrel_load_tests
cd "$asan"
ctest --output-on-failure -j"$(nproc)" -L 'tap|wendrel' --timeout 600
