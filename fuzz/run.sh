#!/usr/bin/env bash
# Longer local fuzzing: builds the fuzzers, then runs each for the given time, several at once,
# growing the working corpus in <build>/fuzz/corpus. Crashes land in <build>/fuzz/artifacts.
#
#   fuzz/run.sh [seconds per fuzzer, default 600] [fuzzer names...]
#
# Environment: OVN_FUZZ_BUILD (build directory, default build-fuzz in the source tree),
# OVN_FUZZ_JOBS (fuzzers run at once, default 4).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=${OVN_FUZZ_BUILD:-$src/build-fuzz}
jobs=${OVN_FUZZ_JOBS:-4}
all=(url url_setters urlpattern form_urlencoded semver bridge download_name)
if (($#)); then names=("$@"); else names=("${all[@]}"); fi

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVN_FUZZ=ON \
        -DOVN_BUILD_GUI=OFF -DOVN_BUILD_TESTS=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" --target "${names[@]/#/fuzz_}"

out=$build/fuzz
mkdir -p "$out/logs" "$out/artifacts"
run_one() {
    local name=$1 dict=()
    case $name in
    url | url_setters) dict=(-dict="$src/fuzz/url.dict") ;;
    urlpattern) dict=(-dict="$src/fuzz/urlpattern.dict") ;;
    esac
    mkdir -p "$out/corpus/$name"
    "$out/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "${dict[@]}" -artifact_prefix="$out/artifacts/$name-" \
        "$out/corpus/$name" "$out/seeds/$name" >"$out/logs/$name.log" 2>&1
}
export -f run_one
export out seconds src

echo "fuzzing ${names[*]} for ${seconds}s each, $jobs at a time; logs in $out/logs"
status=0
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1

for name in "${names[@]}"; do
    log=$out/logs/$name.log
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    corpus=$(find "$out/corpus/$name" -type f | wc -l)
    verdict=ok
    grep -q -E 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|invariant failed' "$log" &&
        verdict="FAILED (see $log)"
    printf '%-16s %12s execs  corpus %6s  %s\n' "$name" "${execs:-?}" "$corpus" "$verdict"
done
exit $status
