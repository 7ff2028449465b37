#!/usr/bin/env bash
# Configures and builds Norvik, its relay simulator, tests and benchmarks into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# -g1 (line tables and functions) is enough for a readable backtrace and
# compiles about a third faster than full debug information.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
ninja -C "$root/build" -j"$(nproc)"
