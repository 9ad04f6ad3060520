#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, replays the kept regression
# inputs, then fuzzes every target at once for SECONDS (default 60), so the
# whole run takes about SECONDS. Any crash, time-out, leak or sanitizer report
# fails the run; the input that caused it is left in build-fuzz/fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_TARGETS="fuzz_settings fuzz_frames_wolfx" scripts/fuzz.sh 30   # a subset
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
max_len=${FUZZ_MAX_LEN:-16384}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target velmora_fuzzers

data=$root/tests/data
fuzz=$root/tests/fuzz
# Seed files of each target (files or folders).
declare -A seeds=(
    [fuzz_frames_wolfx]="$data/feeds/wolfx_jma_eew.json $data/feeds/wolfx_cenc_eqlist.json"
    [fuzz_frames_nerith]="$fuzz/seeds/nerith"
    [fuzz_frames_p2pquake]="$data/feeds/p2pquake_551.json $data/feeds/p2pquake_552.json"
    [fuzz_frames_p2pquake_history]="$fuzz/seeds/p2pquake_history"
    [fuzz_settings]="$fuzz/seeds/settings $data/config"
    [fuzz_endpoints]="$fuzz/seeds/endpoints"
    [fuzz_installation]="$fuzz/seeds/installation"
    [fuzz_places_sa]="$data/place_names"
    [fuzz_places_kma]="$data/place_names"
    [fuzz_places_china]="$data/place_names/china_index.json"
    [fuzz_time_readers]="$fuzz/seeds/time"
)
# Kept inputs that once crashed or stalled a target, replayed before fuzzing.
declare -A regressions=(
    [fuzz_frames_wolfx]="$fuzz/regressions/frames_wolfx"
    [fuzz_frames_nerith]="$fuzz/regressions/frames_nerith"
    [fuzz_frames_p2pquake]="$fuzz/regressions/frames_p2pquake"
    [fuzz_frames_p2pquake_history]="$fuzz/regressions/frames_p2pquake_history"
    [fuzz_settings]="$fuzz/regressions/settings"
    [fuzz_endpoints]="$fuzz/regressions/endpoints"
)

targets=${FUZZ_TARGETS:-$(printf '%s\n' "${!seeds[@]}" | sort)}
out=$build/fuzz
mkdir -p "$out/logs" "$out/findings"
rm -f "$out/findings"/*

# Sanitizer reports end the run with a stack trace instead of going on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
# Compiling each new pattern for the regex JIT dominates under the sanitizers;
# matching is the same without it. The settings target writes and syncs files:
# a memory file system keeps that cheap.
export QT_ENABLE_REGEXP_JIT=0
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

failed=0
for t in $targets; do
    [ -n "${regressions[$t]:-}" ] || continue
    if ! "$out/$t" -timeout=30 -rss_limit_mb=4096 "${regressions[$t]}"/* >"$out/logs/$t.replay.log" 2>&1; then
        echo "REPLAY FAILED: $t (see $out/logs/$t.replay.log)"
        failed=1
    fi
done

pids=()
for t in $targets; do
    corpus=$out/corpus/$t
    mkdir -p "$corpus"
    for s in ${seeds[$t]}; do
        if [ -d "$s" ]; then cp -n "$s"/* "$corpus"/ 2>/dev/null || true; else cp -n "$s" "$corpus"/; fi
    done
    "$out/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 \
        -dict="$fuzz/json.dict" -print_final_stats=1 -artifact_prefix="$out/findings/$t-" \
        "$corpus" >"$out/logs/$t.log" 2>&1 &
    pids+=("$t:$!")
done

for entry in "${pids[@]}"; do
    t=${entry%%:*}
    if ! wait "${entry#*:}"; then
        echo "FAILED: $t (see $out/logs/$t.log)"
        failed=1
    fi
done

printf '%-30s %12s %8s %8s\n' target executions cov ft
for t in $targets; do
    log=$out/logs/$t.log
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)
    printf '%-30s %12s %8s %8s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}"
done
exit $failed
