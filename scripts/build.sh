#!/usr/bin/env bash
# Configures and builds Norvik, its relay simulator, tests and benchmarks into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# -g1 (line tables and functions) is enough for a readable backtrace and
# compiles about a third faster than full debug information. Sources are
# compiled a batch at a time (CMake's unity build): a fresh build takes about
# half the time, and a changed file rebuilds its batch.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
ninja -C "$root/build" -j"$(nproc)"
