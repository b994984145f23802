#!/bin/sh
# The programs reach libcurl's, OpenSSL's and SQLite's functions through the
# tables of src/libraries: none of them is defined in a program under the
# library's name, and the window and torvane neither import those functions nor
# load the libraries when they start.
# Usage: library-names.sh WINDOW CLI PROGRAM...  (WINDOW and CLI are checked
# for imports and loaded libraries too.)
set -u
names='^(curl_|sqlite3_|EVP_|SSL_|X509_|ERR_|OPENSSL_|CRYPTO_|BIO_|PEM_)'
libraries='^(libcurl|libssl|libcrypto|libsqlite3)\.'
status=0
for exe in "$@"; do
  defined=$(nm --defined-only "$exe" 2>/dev/null | awk 'NF == 3 {print $3}')
  [ -n "$defined" ] || { echo "$exe: no symbol table to read" >&2; status=1; continue; }
  taken=$(printf '%s\n' "$defined" | grep -E "$names")
  if [ -n "$taken" ]; then
    echo "$exe defines functions under their libraries' names:" >&2
    printf '%s\n' "$taken" >&2
    status=1
  fi
done
for exe in "$1" "$2"; do
  imported=$(nm -D --undefined-only "$exe" | awk '{print $NF}' | sed 's/@.*//' | grep -E "$names")
  if [ -n "$imported" ]; then
    echo "$exe imports functions it should reach through src/libraries:" >&2
    printf '%s\n' "$imported" >&2
    status=1
  fi
  loaded=$(ldd "$exe" | awk '{print $1}') ||
    { echo "$exe: ldd cannot read it" >&2; status=1; continue; }
  printf '%s\n' "$loaded" | grep -q '^libc\.so' ||
    { echo "$exe: ldd lists no libc, so its list cannot be trusted" >&2; status=1; }
  linked=$(printf '%s\n' "$loaded" | grep -E "$libraries")
  if [ -n "$linked" ]; then
    echo "$exe loads at start what it opens on first use:" >&2
    printf '%s\n' "$linked" >&2
    status=1
  fi
done
exit $status
