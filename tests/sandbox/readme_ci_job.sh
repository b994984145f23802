#!/usr/bin/env bash
# Runs the README's CI job, its shell lines as written, against the built
# sandbox, with a one-call suite in the place the job leaves for one: the job
# must find the printed address, make the run's account, hand the suite a host
# and port that answer with that account, and leave no sandbox running.
# Usage: readme_ci_job.sh README.md SANDBOX_BINARY_DIR
set -euo pipefail
readme=$1
bindir=$2
work=$(mktemp -d)
cleanup() {
  # A job that leaves its sandbox running fails, and the sandbox is stopped here.
  [ -s "$work/sandbox.pid" ] && kill "$(cat "$work/sandbox.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "readme_ci_job: $*" >&2; exit 1; }

# The indented block between the markers, unindented.
job=$(sed -n '/^<!-- ci-job -->$/,/^<!-- \/ci-job -->$/p' "$readme" | sed '1d;$d;s/^    //')
[ -n "$job" ] || fail "README.md has no <!-- ci-job --> block"
grep -q 'torvane-sandbox serve --port 0 --db :memory:' <<<"$job" ||
  fail "the README's job does not start the sandbox on port 0 with its state in memory"
grep -q '^# the suite runs here' <<<"$job" || fail "the README's job has no place for the suite"
suite='echo $sandbox_pid >sandbox.pid; curl -fsS -u user:zqv -o credits.json "http://$TORVANE_HOST:$TORVANE_PORT/services/check_credits?line=$(sed '"'"'s/.*"line":"\([0-9]*\)".*/\1/'"'"' account.json)&key=$(sed '"'"'s/.*"key":"\([^"]*\)".*/\1/'"'"' account.json)"'
printf '%s\n' "${job/\# the suite runs here*/"$suite"}" >"$work/job.sh"

(cd "$work" && PATH="$bindir:$PATH" bash -e job.sh) || fail "the job failed: $(cat "$work/sandbox.log" 2>/dev/null)"

grep -q '"credits":50' "$work/account.json" || fail "the job's account is not the one it asked for: $(cat "$work/account.json")"
grep -q '"remaining":50' "$work/credits.json" ||
  fail "the suite's call did not reach the job's account: $(cat "$work/credits.json")"
address=$(sed -n 's/^listening on //p' "$work/sandbox.out")
if (exec 3<>"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null; then
  fail "the sandbox still answers on $address after the job ended"
fi
echo "readme_ci_job: the README's job ran its sandbox on $address and stopped it"
