#!/usr/bin/env bash
# Seconds from the README's run command to the login window, on a private
# virtual screen (run it once before, so that this is a second run):
#   bash bench/time_to_login.sh
# Prints the time and stops the program and the relay it started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1366x768x24 >/dev/null 2>&1 &
screen=$!
run=""
cleanup() {
  [[ -n "$run" ]] && pkill -TERM -P "$run" 2>/dev/null || true
  [[ -n "$run" ]] && kill "$run" 2>/dev/null || true
  kill "$screen" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done

started=$(date +%s.%N)
DISPLAY="$display" setsid bash "$root/scripts/run.sh" >/tmp/time_to_login.$$.log 2>&1 &
run=$!
for _ in $(seq 600); do
  if xwininfo -display "$display" -root -tree 2>/dev/null | grep -q '"登录 '; then
    echo "login window after $(echo "$(date +%s.%N) - $started" | bc | xargs printf '%.1f') s"
    kill -TERM -- "-$run" 2>/dev/null || true
    rm -f /tmp/time_to_login.$$.log
    exit 0
  fi
  sleep 0.1
done
echo "no login window within 60 s; see /tmp/time_to_login.$$.log" >&2
kill -TERM -- "-$run" 2>/dev/null || true
exit 1
