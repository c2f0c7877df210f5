#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine; `./build.sh --help` says what it does.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<EOF
usage: $0 run|test

  run    installs the Debian packages that are missing, builds the program in build-run/
         and starts it
  test   installs the Debian packages that are missing, builds everything in build/ (the
         sanitizer and fuzzing builds in build-sanitize/ and build-fuzz/) and runs every
         test headless; fails when a test fails or a suite runs no test

Without an argument, or with any other, it prints this and exits with 2; --help exits with 0.
EOF
}

# Checked before anything is installed or built.
case "$#:${1:-}" in
  1:run | 1:test) cmd=$1 ;;
  1:-h | 1:--help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

jobs=$(nproc)

tools/setup-debian.sh

# configure <dir> [OPTION=ON|OFF]... [cmake args]...
# Every project option is given each time, so no choice cached by an earlier configure of the
# folder (by hand or by the other command) carries over.
configure() {
  local dir=$1; shift
  local -A opt=([OVN_BUILD_GUI]=ON [OVN_BUILD_TESTS]=OFF [OVN_BUILD_BENCH]=OFF [OVN_FUZZ]=OFF
                [OVN_SANITIZE]=OFF)
  local args=() a k
  for a in "$@"; do
    if [[ $a == OVN_*=* ]]; then opt[${a%%=*}]=${a#*=}; else args+=("$a"); fi
  done
  for k in "${!opt[@]}"; do args+=("-D$k=${opt[$k]}"); done
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
}

status=0
# suite_run <build dir> <suite>... -- <ctest args>...: runs the tests, then fails the command
# when one of the named suites ran no test (CTest itself passes when every test skipped).
suite_run() {
  local dir=$1; shift
  local suites=()
  while [ "$1" != -- ]; do suites+=("$1"); shift; done
  shift
  local junit=$PWD/$dir/Testing/junit.xml
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --no-tests=error \
    --output-junit "$junit" "$@" || status=1
  python3 tools/ctest_suites.py "$dir" "$junit" "${suites[@]}" || status=1
}

case "$cmd" in
  run)
    configure build-run
    cmake --build build-run --parallel "$jobs" --target ovn-virizide-der
    exec build-run/src/ovn-virizide-der
    ;;
  test)
    # Everything, then the portable core and context again under ASan and UBSan.
    configure build OVN_BUILD_TESTS=ON OVN_BUILD_BENCH=ON
    cmake --build build --parallel "$jobs"
    configure build-sanitize OVN_SANITIZE=ON OVN_BUILD_GUI=OFF OVN_BUILD_TESTS=ON
    cmake --build build-sanitize --parallel "$jobs"
    # The parsers of outside input, fuzzed briefly (fuzz/run.sh runs them longer).
    configure build-fuzz OVN_FUZZ=ON OVN_BUILD_GUI=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build build-fuzz --parallel "$jobs"
    suite_run build unit e2e js packaging format -- --timeout 300
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      suite_run build-sanitize unit -- -L unit
    suite_run build-fuzz fuzz -- -L fuzz
    exit $status
    ;;
esac
