#!/usr/bin/env bash
# Requests per second of GET check_credits on the sandbox against a minimal
# cpp-httplib server answering a constant JSON text, both under the same wrk
# settings on loopback in the same run. Usage: bench/sandbox.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: bench/sandbox.sh BUILD_DIR}
sandbox="$build/sandbox/torvane-sandbox"
anchor="$build/bench/anchor_httplib_server"
for exe in "$sandbox" "$anchor" "$(command -v wrk)"; do
  if [ ! -x "$exe" ]; then
    echo "sandbox.sh: missing $exe (build torvane-sandbox and anchor_httplib_server; install wrk)" >&2
    exit 1
  fi
done

if [ -n "${TORVANE_BENCH_SMOKE:-}" ]; then duration=1s; suffix=" [smoke]"; else duration=10s; suffix=""; fi
auth="Authorization: Basic $(printf '%s:%s' "${TORVANE_BASIC_USER-user}" "${TORVANE_BASIC_PASSWORD-zqv}" | base64 -w0)"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts a server that prints "listening on HOST:PORT" and echoes its port.
start() {
  local name=$1; shift
  "$@" >"$tmp/$name.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$tmp/$name.out" 2>/dev/null; then
      sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$tmp/$name.out" | head -n1
      return 0
    fi
    sleep 0.05
  done
  echo "sandbox.sh: $name did not start" >&2
  return 1
}

rps() {
  wrk -t2 -c16 -d"$duration" -H "$auth" -H "Content-Type: application/x-www-form-urlencoded" \
    "http://127.0.0.1:$1/services/check_credits?line=5511940001234&key=Kq7mTz2pLw9xRb4nHc6D" |
    tee -a "$tmp/wrk.log" | awk '/^Requests\/sec:/ {print $2}'
}

anchor_port=$(start anchor "$anchor") || exit 1
sandbox_port=$(start sandbox "$sandbox" serve --port 0 --db :memory:) || exit 1

# The sandbox's answer is checked first, so that the figure compares a working server.
probe() {
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /services/check_credits?line=5511940001234&key=Kq7mTz2pLw9xRb4nHc6D HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\nConnection: close\r\n\r\n' "$auth" >&3
  cat <&3
  exec 3<&-
}
if ! probe "$sandbox_port" | grep -q '"remaining":1000'; then
  echo "sandbox.sh: the sandbox did not answer check_credits" >&2
  exit 1
fi

anchor_rps=$(rps "$anchor_port")
sandbox_rps=$(rps "$sandbox_port")
cat "$tmp/wrk.log" >&2
if [ -z "$anchor_rps" ] || [ -z "$sandbox_rps" ]; then
  echo "sandbox.sh: wrk gave no figure" >&2
  exit 1
fi
echo "sandbox check_credits: $sandbox_rps req/s, minimal httplib: $anchor_rps req/s" >&2
awk -v s="$sandbox_rps" -v a="$anchor_rps" -v suffix="$suffix" 'BEGIN {
  r = s / a
  printf "figure sandbox check_credits rps vs minimal httplib: %.2fx (target >= 0.50) %s%s\n",
         r, (r >= 0.5 ? "ok" : "MISSED"), suffix
}'
