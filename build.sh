#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run    installs what is missing, builds and starts the program
#   ./build.sh test   installs what is missing, builds and runs every test headless
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
cmd=${1:-run}

tools/setup-debian.sh

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

case "$cmd" in
  run)
    configure build -DOVN_BUILD_TESTS=OFF
    cmake --build build --parallel "$jobs" --target ovn-virizide-der
    exec build/src/ovn-virizide-der
    ;;
  test)
    # Everything, then the portable core and context again under ASan and UBSan.
    configure build -DOVN_BUILD_BENCH=ON
    cmake --build build --parallel "$jobs"
    configure build-sanitize -DOVN_SANITIZE=ON -DOVN_BUILD_GUI=OFF
    cmake --build build-sanitize --parallel "$jobs"
    # The parsers of outside input, fuzzed briefly (fuzz/run.sh runs them longer).
    configure build-fuzz -DOVN_FUZZ=ON -DOVN_BUILD_GUI=OFF -DOVN_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build build-fuzz --parallel "$jobs"
    status=0
    ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300 || status=1
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" -L unit || status=1
    ctest --test-dir build-fuzz --output-on-failure --parallel "$jobs" -L fuzz || status=1
    exit $status
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
