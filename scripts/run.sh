#!/usr/bin/env bash
# Installs what is missing, builds, starts norvik-relay on 127.0.0.1:4445 with
# its demo account (demo / demo) and opens Norvik against it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: run it under a virtual one with  xvfb-run -a -s '-screen 0 1280x1024x24' bash scripts/run.sh"
  exit 1
fi

bin="$root/build/bin"
relay_pid=""
if (exec 3<>/dev/tcp/127.0.0.1/4445) 2>/dev/null; then
  echo "A relay already listens on 127.0.0.1:4445; using it."
else
  "$bin/norvik-relay" --host 127.0.0.1 --port 4445 > "$root/build/norvik-relay.log" 2>&1 &
  relay_pid=$!
  trap '[[ -n "$relay_pid" ]] && kill "$relay_pid" 2>/dev/null' EXIT
  for _ in $(seq 50); do
    grep -q "listening" "$root/build/norvik-relay.log" 2>/dev/null && break
    sleep 0.1
  done
  echo "norvik-relay on 127.0.0.1:4445 (log: build/norvik-relay.log); log in as demo / demo"
fi

# As root the web engine's sandbox cannot start.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
"$bin/norvik"
