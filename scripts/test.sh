#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest, then the
# fuzz smoke. With NORVIK_ASAN=1 it also builds the tests with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them all; with
# NORVIK_TSAN=1 the link and end-to-end tests under ThreadSanitizer (see below).
# Exits non-zero when any test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
# Every run goes ahead when an earlier one fails; the exit status tells.
status=0
ctest --test-dir "$root/build" --output-on-failure -j2 --timeout 300 || status=1

# A sanitizer build of its own: build dir, sanitizers, then the targets (all when none).
sanitized_build() {
  local dir="$root/$1" sanitizers="$2"
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNORVIK_SANITIZE="$sanitizers" -DNORVIK_BUILD_BENCHMARKS=OFF >/dev/null
  ninja -C "$dir" -j"$(nproc)" "$@"
}
source "$root/tests/sanitizers/environment.sh"

# Not yet part of every run: the whole suite has not been run once under these
# sanitizers since the map tiles, exports and discharge joined it, and the
# build and run together do not fit the run's time on two cores yet.
if [[ "${NORVIK_ASAN:-0}" == 1 ]]; then
  sanitized_build build-asan address,undefined
  ctest --test-dir "$root/build-asan" --output-on-failure -j2 --timeout 600 || status=1
fi

# The link's threads and the windows that use it; the relay runs in-process
# there (see RelayProcess); the other tests run on one thread of ours.
# Not yet part of every run: Qt's event queues lock inside the uninstrumented
# QtCore, so every queued call between threads is still reported as a race.
if [[ "${NORVIK_TSAN:-0}" == 1 ]]; then
  tsan_tests=(test_net_tcp_client test_account_login_form test_account_choose_form
              test_app_main_form_startup)
  sanitized_build build-tsan thread norvik-relay "${tsan_tests[@]}"
  ctest --test-dir "$root/build-tsan" --output-on-failure -j2 --timeout 600 \
    -L "^($(IFS='|'; echo "${tsan_tests[*]}"))\$" || status=1
fi
bash "$root/scripts/fuzz.sh" smoke || status=1
exit "$status"
