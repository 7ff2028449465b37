#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build through
# CTest; the whole suite again built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, whose build also holds the fuzz targets for the
# fuzz smoke; and the link and the windows that use it under ThreadSanitizer.
# Prints the time of each stage. Exits non-zero when any test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
# Every stage goes ahead when an earlier one fails; the exit status tells.
status=0
stage() {
  local name="$1" started=$SECONDS
  shift
  "$@" || status=1
  echo "stage $name: $((SECONDS - started)) s" >&2
}

bash "$root/scripts/install.sh"
stage build bash "$root/scripts/build.sh"

# A sanitizer build of its own: build dir, sanitizers, then further cmake
# options. -O1 with line tables only: the sanitizers need no more for exact
# stacks, and it builds in about half the time of the plain build's flags.
# Sources are compiled a batch at a time, as in the plain build.
configure_sanitized() {
  local dir="$root/$1" sanitizers="$2"
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DNORVIK_SANITIZE="$sanitizers" -DNORVIK_BUILD_BENCHMARKS=OFF -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
}

# The tests mostly wait (for the relay, a page, a timer), so each sanitizer
# build compiles beside a test stage, at the lowest priority: the tests get the
# processor whenever they want it and the build takes the rest. Its output
# goes to a file, shown once it ends, so the two do not interleave.
logs="$(mktemp -d)"
declare -A beside_pid=()
# A build still running beside goes with the script (ninja stops its compilers).
trap 'for pid in "${beside_pid[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; done; rm -rf "$logs"' EXIT
beside() {
  local name="$1"
  shift
  (
    started=$SECONDS
    if nice -n 19 "$@" >"$logs/$name" 2>&1; then rc=0; else rc=$?; fi
    echo "stage $name: $((SECONDS - started)) s" >>"$logs/$name"
    exit "$rc"
  ) &
  beside_pid[$name]=$!
}
# Waits for a stage started with beside and shows its output.
joined() {
  wait "${beside_pid[$1]}" || status=1
  cat "$logs/$1" >&2
}

# Every test, and the fuzz targets from the same objects.
configure_sanitized build-asan address,undefined -DNORVIK_BUILD_FUZZERS=ON
beside asan-build ninja -C "$root/build-asan" -j"$(nproc)"
stage tests ctest --test-dir "$root/build" --output-on-failure -j2 --timeout 300
joined asan-build

# The link's threads and the windows that use it, with the relay in-process
# (see RelayProcess); the other tests run on one thread of ours. The hand-overs
# between threads go through Mailbox, which the sanitizer can follow;
# tsan_planted_race shows that a race of ours is still reported.
tsan_tests=(test_platform_mailbox test_sim_relay_server test_net_tcp_client test_account_login_form test_account_choose_form
            test_app_main_form_startup tsan_planted_race)
configure_sanitized build-tsan thread
beside tsan-build ninja -C "$root/build-tsan" -j"$(nproc)" "${tsan_tests[@]}"

source "$root/tests/sanitizers/environment.sh"
# The screens over every map layer compare pictures the uninstrumented web
# engine draws, and the statistical check of the uncertainty repeats one
# computation two thousand times: both run in the plain stage, where the
# sanitizers would add only minutes.
stage asan-tests ctest --test-dir "$root/build-asan" --output-on-failure -j2 --timeout 600 \
  -E '^(MapScreens\.|UncertaintyTest\.CoversTheTruthOfSimulatedRiversAsOftenAsItSays$)'
stage fuzz-smoke env NORVIK_FUZZ_BUILD="$root/build-asan" bash "$root/scripts/fuzz.sh" smoke
joined tsan-build
stage tsan-tests ctest --test-dir "$root/build-tsan" --output-on-failure -j2 --timeout 600 \
  -L "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
exit "$status"
