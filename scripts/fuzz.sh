#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each of them. With
# NORVIK_FUZZ_BUILD set, they come from that build folder instead, configured
# with -DNORVIK_BUILD_FUZZERS=ON (scripts/test.sh uses its sanitizer build).
#   scripts/fuzz.sh smoke                   every target, 30 s in all (run by scripts/test.sh)
#   scripts/fuzz.sh soak SECONDS [TARGET…]  each target (or those named) for SECONDS
# Each target checks its property on every input and aborts when it fails. The
# input of any crash is kept in tests/fuzz/regressions/<target>/, where the
# ordinary tests (test_fuzz_inputs) run it from then on; commit it with the fix.
# Exits non-zero when any target found something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVIK_FUZZ_BUILD:-$root/build-fuzz}"

usage() {
  echo "usage: $0 smoke | soak SECONDS [TARGET...]" >&2
  exit 2
}

# One list of targets, the one CMake builds.
read -r -a all_targets <<<"$(sed -n 's/^set(NORVIK_FUZZ_TARGETS \(.*\))$/\1/p' "$root/tests/fuzz/CMakeLists.txt")"

mode="${1:-}"
case "$mode" in
  smoke)
    targets=("${all_targets[@]}")
    seconds=$((30 / ${#targets[@]}))
    ;;
  soak)
    [[ "${2:-}" =~ ^[0-9]+$ ]] || usage
    seconds="$2"
    shift 2
    targets=("$@")
    ((${#targets[@]} > 0)) || targets=("${all_targets[@]}")
    ;;
  *) usage ;;
esac

if [[ -z "${NORVIK_FUZZ_BUILD:-}" ]]; then
  launcher=()
  # ccache caches files compiled with a precompiled header only with this sloppiness.
  if command -v ccache >/dev/null; then
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache")
  fi
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVIK_BUILD_FUZZERS=ON -DNORVIK_BUILD_TESTS=OFF -DNORVIK_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
fi
ninja -C "$build" "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  seeds="$root/tests/fuzz/corpus/$target"
  artifacts="$work/artifacts"
  rm -rf "$artifacts"
  mkdir -p "$work/corpus" "$artifacts"
  log="$work/last.log"
  status=0
  started=$SECONDS
  # New inputs go to the work corpus; the committed seeds stay as they are.
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  echo "fuzz $target: ${runs:-?} executions in $((SECONDS - started)) s"
  kept=0
  for crash in "$artifacts"/*; do
    [[ -e "$crash" ]] || continue
    mkdir -p "$root/tests/fuzz/regressions/$target"
    cp "$crash" "$root/tests/fuzz/regressions/$target/"
    echo "fuzz $target: kept tests/fuzz/regressions/$target/$(basename "$crash")" >&2
    kept=1
  done
  if ((status != 0 || kept)); then
    grep -E "property of|ERROR: |SUMMARY: |runtime error" "$log" | head -n 5 >&2 || true
    echo "fuzz $target: failed (exit $status); log: $log" >&2
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
