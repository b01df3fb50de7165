# Shared by ./korvane and ./run-tests: install missing Debian packages and build.
# Sourced, not run.

KORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KORV_BUILD="${KORV_BUILD:-$KORV_ROOT/build}"

korv_missing_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  echo "${missing[@]}"
}

korv_install_packages() {
  local missing
  missing="$(korv_missing_packages "$@")"
  [ -z "$missing" ] && return 0
  echo "Installing missing Debian packages: $missing"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Please install as root: apt-get install $missing" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null || return 1
  # shellcheck disable=SC2086
  "${sudo[@]}" apt-get install -y --no-install-recommends $missing </dev/null
}

# Packages needed to build the suite.
KORV_BUILD_PACKAGES=(cmake make g++ pkg-config libasound2-dev)
# Further packages needed by the tests.
KORV_TEST_PACKAGES=(libgtest-dev libgmock-dev)

# korv_build TYPE TARGET [CMAKE_OPTION...]: configures when there is no build
# yet or when options are given, then builds TARGET (`all` for everything,
# tests included when they are on; `programs` for the suite's programs only).
korv_build() {
  local type="${1:-Release}" target="${2:-all}"
  shift "$(($# < 2 ? $# : 2))"
  if [ ! -f "$KORV_BUILD/CMakeCache.txt" ] || [ "$#" -gt 0 ] ||
     { [ ! -f "$KORV_BUILD/Makefile" ] && [ ! -f "$KORV_BUILD/build.ninja" ]; }; then
    cmake -S "$KORV_ROOT" -B "$KORV_BUILD" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null || return 1
  elif [ -f "$KORV_BUILD/Makefile" ]; then
    # A build folder left by an earlier version: its Makefiles may not know
    # the target yet, and make looks a target up before it regenerates them.
    # Regenerate first when the build files changed (Ninja does so itself).
    cmake --build "$KORV_BUILD" --target cmake_check_build_system >/dev/null || return 1
  fi
  cmake --build "$KORV_BUILD" --target "$target" -j "$(nproc 2>/dev/null || echo 2)"
}

# Shows the build's progress as a few percentage lines (one per tenth or so),
# so the first build is not taken for a hang; compiler errors go to standard
# error and stay visible.
korv_progress() {
  local line last=-10
  while IFS= read -r line; do
    # Only lines of work being done count: an up-to-date build shows nothing.
    if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking) ]]; then
      local pct=$((10#${BASH_REMATCH[1]}))
      if ((pct >= last + 10 || (pct == 100 && last != 100))); then
        echo "Building... ${pct}%"
        last=$pct
      fi
    fi
  done
  return 0
}
