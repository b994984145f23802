#!/usr/bin/env bash
# Requests per second of GET check_credits on the sandbox, under the same wrk
# settings on loopback in the same run:
#  - against a minimal cpp-httplib server answering a constant JSON text;
#  - with 200 slow connections held open (a byte every 4 s each) against
#    without them, and the 99th percentile latency meanwhile;
#  - the sample account's lookups (credits, groups, broadcast lists) with 1000
#    accounts made over the admin API in the database against the sample alone.
#  - the 99th percentile latency while two bodies of 100 000 form fields are
#    sent over and over, against without them;
#  - the server with its Host check against the same server without it;
#  - the 99th percentile latency on a sandbox of 10 000 accounts while three
#    operator consoles poll its state (as the page does, twice a second each,
#    and flat out), against without them.
# Usage: bench/sandbox.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: bench/sandbox.sh BUILD_DIR}
sandbox="$build/sandbox/torvane-sandbox"
anchor="$build/bench/anchor_httplib_server"
slow_clients="$build/bench/sandbox_slow_clients"
field_flood="$build/bench/sandbox_field_flood"
bench_server="$build/bench/sandbox_bench_server"
for exe in "$sandbox" "$anchor" "$slow_clients" "$field_flood" "$bench_server" "$(command -v wrk)" "$(command -v curl)"; do
  if [ ! -x "$exe" ]; then
    echo "sandbox.sh: missing $exe (build torvane-sandbox, anchor_httplib_server, sandbox_slow_clients, sandbox_field_flood and sandbox_bench_server; install wrk and curl)" >&2
    exit 1
  fi
done

if [ -n "${TORVANE_BENCH_SMOKE:-}" ]; then duration=1s; suffix=" [smoke]"; else duration=10s; suffix=""; fi
slow_count=200
auth="Authorization: Basic $(printf '%s:%s' "${TORVANE_BASIC_USER-user}" "${TORVANE_BASIC_PASSWORD-zqv}" | base64 -w0)"
tmp=$(mktemp -d)

# Every process this script starts is recorded here, in this shell (never in a
# subshell, whose variables would be lost), and stopped on every way out.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start NAME PATTERN COMMAND...: runs COMMAND in the background, records its PID
# and waits until its output holds a line matching PATTERN, left in $started.
start() {
  local name=$1 pattern=$2
  shift 2
  "$@" >"$tmp/$name.out" 2>/dev/null &
  pids+=($!)
  local _
  for _ in $(seq 200); do
    started=$(grep -m1 "$pattern" "$tmp/$name.out" 2>/dev/null) && return 0
    sleep 0.05
  done
  echo "sandbox.sh: $name did not start" >&2
  return 1
}

# stop_last: stops the process started last.
stop_last() {
  local last=$((${#pids[@]} - 1))
  kill "${pids[$last]}" 2>/dev/null
  wait "${pids[$last]}" 2>/dev/null
  unset "pids[$last]"
  pids=("${pids[@]}")
}

port_of() { sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' <<<"$1"; }

# One wrk run with the credentials and ARGS, kept in wrk.last and added to wrk.log.
wrk_with() {
  wrk -t2 -c16 -d"$duration" -H "$auth" "$@" >"$tmp/wrk.last" 2>&1
  cat "$tmp/wrk.last" >>"$tmp/wrk.log"
}
wrk_run() {
  wrk_with --latency -H "Content-Type: application/x-www-form-urlencoded" \
    "http://127.0.0.1:$1/services/check_credits?line=5511940001234&key=Kq7mTz2pLw9xRb4nHc6D"
}
rps_of_last() { awk '/^Requests\/sec:/ {print $2}' "$tmp/wrk.last"; }
# wrk writes the 99th percentile as 1.23ms, 456.78us or 1.20s; in milliseconds.
p99_of_last() {
  awk '$1 == "99%" {
    v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
    print v
  }' "$tmp/wrk.last"
}

start anchor '^listening on ' "$anchor" || exit 1
anchor_port=$(port_of "$started")
start sandbox '^listening on ' "$sandbox" serve --port 0 --db :memory: || exit 1
sandbox_port=$(port_of "$started")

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

# The machine is shared: the two servers are measured in turns, twice, and each
# keeps its better rate, so that a burst of load elsewhere does not decide the ratio.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
lowest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
# in_turns RUN PORT_A RATE_A PORT_B RATE_B [P99_B]: RUN against the two ports in
# turns, twice, each rate variable keeping the better rate of its port and
# P99_B, when named, the lower 99th percentile of port B.
in_turns() {
  local run=$1 port_a=$2 port_b=$4 no_p99=""
  local -n rate_a=$3 rate_b=$5 p99_b=${6:-no_p99}
  for _ in 1 2; do
    "$run" "$port_a"
    rate_a=$(best "$rate_a" "$(rps_of_last)")
    "$run" "$port_b"
    rate_b=$(best "$rate_b" "$(rps_of_last)")
    p99_b=$(lowest "$p99_b" "$(p99_of_last)")
  done
}
anchor_rps="" sandbox_rps="" sandbox_p99=""
in_turns wrk_run "$anchor_port" anchor_rps "$sandbox_port" sandbox_rps sandbox_p99

start flood '^flooding' "$field_flood" "$sandbox_port" || exit 1
wrk_run "$sandbox_port"
flood_p99=$(p99_of_last)
stop_last

start slow '^holding ' "$slow_clients" "$sandbox_port" "$slow_count" || exit 1
# Let the slow connections spread their bytes before measuring.
sleep 1
wrk_run "$sandbox_port"
slow_rps=$(rps_of_last)
slow_p99=$(p99_of_last)
stop_last

# The lookups of the sample account in turn, on a sandbox of its own and on one
# holding 1000 more accounts.
cat >"$tmp/lookups.lua" <<'LUA'
local paths = {
  "/services/check_credits?line=5511940001234&key=Kq7mTz2pLw9xRb4nHc6D",
  "/services/group_search?line=5511940001234&AccessKey=Kq7mTz2pLw9xRb4nHc6D",
  "/services/broadcast_search?line=5511940001234&AccessKey=Kq7mTz2pLw9xRb4nHc6D",
}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
LUA
lookups_run() { wrk_with -s "$tmp/lookups.lua" "http://127.0.0.1:$1"; }
account_count=1000
start many '^listening on ' "$sandbox" serve --port 0 --db :memory: || exit 1
many_port=$(port_of "$started")
curl -s -X POST -H "$auth" "http://127.0.0.1:$many_port/sandbox/accounts?n=[1-$account_count]" >/dev/null
made=$(curl -s -H "$auth" "http://127.0.0.1:$many_port/sandbox/accounts" | grep -o '"line"' | wc -l)
if [ "$made" -ne $((account_count + 1)) ]; then
  echo "sandbox.sh: the sandbox holds $made accounts, not $((account_count + 1))" >&2
  exit 1
fi
one_rps="" many_rps=""
in_turns lookups_run "$sandbox_port" one_rps "$many_port" many_rps
stop_last

# The same server with and without the Host check, in turns, each keeping its better rate.
start checked '^listening on ' "$bench_server" || exit 1
checked_port=$(port_of "$started")
start unchecked '^listening on ' "$bench_server" --no-host-check || exit 1
unchecked_port=$(port_of "$started")
checked_rps="" unchecked_rps=""
in_turns wrk_run "$unchecked_port" unchecked_rps "$checked_port" checked_rps
stop_last
stop_last

# check_credits on a sandbox of 10 000 accounts (its default cap), alone and
# while three consoles poll the state of the sample account, each kept the
# lower of two turns.
if [ -n "${TORVANE_BENCH_SMOKE:-}" ]; then console_accounts=100; else console_accounts=10000; fi
start consoled '^listening on ' "$sandbox" serve --port 0 --db :memory: || exit 1
consoled_port=$(port_of "$started")
state_url="http://127.0.0.1:$consoled_port/console/api/state"
curl -s -X POST -H "$auth" "http://127.0.0.1:$consoled_port/sandbox/accounts?n=[1-$console_accounts]" >/dev/null
total=$(curl -s -H "$auth" "$state_url" | grep -o '"accounts_total":[0-9]*' | cut -d: -f2)
if [ "${total:-0}" -ne $((console_accounts + 1)) ]; then
  echo "sandbox.sh: the sandbox holds ${total:-no} accounts, not $((console_accounts + 1))" >&2
  exit 1
fi
state_bytes=$(curl -s -H "$auth" "$state_url" | wc -c)
# Three consoles as the page polls: each connection waits 500 ms after an answer.
cat >"$tmp/paced.lua" <<'LUA'
delay = function()
  return 500
end
LUA
# The client under test calls at a steady pace (16 connections, 10 ms between
# an answer and the next call) rather than flat out, so that its own load on a
# machine of two cores does not decide its latency.
cat >"$tmp/client.lua" <<'LUA'
delay = function()
  return 10
end
LUA
client_run() {
  wrk_with --latency -s "$tmp/client.lua" \
    "http://127.0.0.1:$1/services/check_credits?line=5511940001234&key=Kq7mTz2pLw9xRb4nHc6D"
}
quiet_p99="" paced_p99="" harsh_p99=""
for _ in 1 2; do
  client_run "$consoled_port"
  quiet_p99=$(lowest "$quiet_p99" "$(p99_of_last)")
  wrk -t1 -c3 -d"$duration" -s "$tmp/paced.lua" -H "$auth" "$state_url" >/dev/null 2>&1 &
  pids+=($!)
  client_run "$consoled_port"
  paced_p99=$(lowest "$paced_p99" "$(p99_of_last)")
  stop_last
  wrk -t1 -c3 -d"$duration" -H "$auth" "$state_url" >/dev/null 2>&1 &
  pids+=($!)
  client_run "$consoled_port"
  harsh_p99=$(lowest "$harsh_p99" "$(p99_of_last)")
  stop_last
done
stop_last

cat "$tmp/wrk.log" >&2
if [ -z "$one_rps" ] || [ -z "$many_rps" ]; then
  echo "sandbox.sh: wrk gave no figure for the lookups" >&2
  exit 1
fi
echo "sandbox lookups: $one_rps req/s with the sample account alone, $many_rps req/s with $account_count accounts more" >&2
if [ -z "$anchor_rps" ] || [ -z "$sandbox_rps" ] || [ -z "$slow_rps" ] || [ -z "$slow_p99" ] ||
   [ -z "$sandbox_p99" ] || [ -z "$flood_p99" ] || [ -z "$checked_rps" ] || [ -z "$unchecked_rps" ]; then
  echo "sandbox.sh: wrk gave no figure" >&2
  exit 1
fi
echo "sandbox check_credits: $sandbox_rps req/s, with $slow_count slow connections: $slow_rps req/s (p99 $slow_p99 ms), minimal httplib: $anchor_rps req/s" >&2
awk -v s="$sandbox_rps" -v a="$anchor_rps" -v w="$slow_rps" -v p="$slow_p99" -v n="$slow_count" \
  -v suffix="$suffix" 'BEGIN {
  r = s / a
  printf "figure sandbox check_credits rps vs minimal httplib: %.2fx (target >= 0.80) %s%s\n",
         r, (r >= 0.8 ? "ok" : "MISSED"), suffix
  r = w / s
  printf "figure sandbox check_credits rps with %d slow connections vs without: %.2fx (target >= 0.50) %s%s\n",
         n, r, (r >= 0.5 ? "ok" : "MISSED"), suffix
  printf "figure sandbox check_credits p99 with %d slow connections: %.1f ms (target <= 200) %s%s\n",
         n, p, (p <= 200 ? "ok" : "MISSED"), suffix
}'
awk -v m="$many_rps" -v o="$one_rps" -v n="$account_count" -v suffix="$suffix" 'BEGIN {
  r = m / o
  printf "figure sandbox lookups rps with %d accounts vs the sample alone: %.2fx (target >= 0.90) %s%s\n",
         n, r, (r >= 0.9 ? "ok" : "MISSED"), suffix
}'
if [ -z "$quiet_p99" ] || [ -z "$paced_p99" ] || [ -z "$harsh_p99" ]; then
  echo "sandbox.sh: wrk gave no figure for the consoles" >&2
  exit 1
fi
echo "sandbox consoles: state answer $state_bytes bytes with $console_accounts accounts; check_credits p99 $quiet_p99 ms alone, $paced_p99 ms with three consoles polling twice a second, $harsh_p99 ms with three polling flat out" >&2
awk -v q="$quiet_p99" -v p="$paced_p99" -v h="$harsh_p99" -v n="$console_accounts" \
  -v suffix="$suffix" 'BEGIN {
  q = q > 0 ? q : 0.001
  r = p / q
  printf "figure sandbox check_credits p99 with %d accounts and three consoles polling twice a second vs none: %.2fx (%.2f ms vs %.2f ms, target <= 2.00) %s%s\n",
         n, r, p, q, (r <= 2 ? "ok" : "MISSED"), suffix
  # Harsher than any page: no target, printed to show the cost of a console that never waits.
  r = h / q
  printf "figure sandbox check_credits p99 with %d accounts and three consoles polling flat out vs none: %.2fx (%.2f ms vs %.2f ms, for reference)%s\n",
         n, r, h, q, suffix
}'
awk -v f="$flood_p99" -v q="$sandbox_p99" -v c="$checked_rps" -v u="$unchecked_rps" \
  -v suffix="$suffix" 'BEGIN {
  r = f / (q > 0 ? q : 0.001)
  printf "figure sandbox check_credits p99 with two 100000-field bodies vs without: %.2fx (%.2f ms vs %.2f ms, target <= 2.00) %s%s\n",
         r, f, q, (r <= 2 ? "ok" : "MISSED"), suffix
  r = c / u
  printf "figure sandbox check_credits rps with the Host check vs without: %.3fx (target >= 0.97) %s%s\n",
         r, (r >= 0.97 ? "ok" : "MISSED"), suffix
}'
