# Sourced by build.sh and test.sh: installs the packages, configures and
# builds everything into $build, and makes sure an X display is there.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$here/build}
# Parallel jobs for builds and tests (a shared machine sets fewer).
jobs=${MN_JOBS:-$(nproc)}
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
source "$here/scripts/display.sh"
