#!/bin/sh
# The sandbox stands on the contract, not on the client: its program loads no
# libcurl (nor Qt) and holds none of the client's code.
# Usage: links-no-client.sh PROGRAM
set -u
exe=$1
libraries=$(ldd "$exe") || { echo "ldd could not read $exe" >&2; exit 1; }
status=0
taken=$(printf '%s\n' "$libraries" | grep -E 'libcurl|libQt')
if [ -n "$taken" ]; then
  echo "$exe loads what only the client needs:" >&2
  printf '%s\n' "$taken" >&2
  status=1
fi
symbols=$(nm -C --defined-only "$exe" 2>/dev/null)
[ -n "$symbols" ] || { echo "$exe: no symbol table to read" >&2; exit 1; }
client=$(printf '%s\n' "$symbols" | grep -E ' (TTorvane|TConnectionSettings|TCurl[A-Za-z]*)::' | head -5)
if [ -n "$client" ]; then
  echo "$exe holds the client's code:" >&2
  printf '%s\n' "$client" >&2
  status=1
fi
exit $status
