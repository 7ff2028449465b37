#!/usr/bin/env bash
# Opens Norvik against norvik-relay on 127.0.0.1:4445 with its demo account
# (demo / demo): installs what is missing, builds only the program and the
# relay, starts the relay unless one already listens, and starts Norvik.
# The relay's fault drills are read from the FIFO build/norvik-relay.in, e.g.
#   echo drop > build/norvik-relay.in
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: run it under a virtual one with  xvfb-run -a -s '-screen 0 1366x768x24' bash scripts/run.sh" >&2
  exit 1
fi

bash "$root/scripts/install.sh"
build="$root/build"
if [[ ! -f "$build/build.ninja" ]]; then
  launcher=()
  # ccache caches files compiled with a precompiled header only with this sloppiness.
  if command -v ccache >/dev/null; then
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache")
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
ninja -C "$build" -j"$(nproc)" norvik norvik-relay

bin="$build/bin"
relay_pid=""
drills="$build/norvik-relay.in"
if (exec 3<>/dev/tcp/127.0.0.1/4445) 2>/dev/null; then
  echo "A relay already listens on 127.0.0.1:4445; using it."
else
  rm -f "$drills"
  mkfifo "$drills"
  # Held open for writing here, so the relay never reads an end of input
  # between two drills.
  exec 3<>"$drills"
  "$bin/norvik-relay" --host 127.0.0.1 --port 4445 <&3 >"$build/norvik-relay.log" 2>&1 &
  relay_pid=$!
  trap 'kill "$relay_pid" 2>/dev/null; rm -f "$drills"' EXIT
  for _ in $(seq 50); do
    grep -q "listening" "$build/norvik-relay.log" 2>/dev/null && break
    sleep 0.1
  done
  echo "norvik-relay on 127.0.0.1:4445 (log: build/norvik-relay.log; drills: echo drop > build/norvik-relay.in); log in as demo / demo"
fi

# As root the web engine's sandbox cannot start.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
"$bin/norvik"
