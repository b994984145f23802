#!/bin/sh
# The programs take libcurl's, OpenSSL's and SQLite's functions from those
# libraries: none of them is defined in a program under the library's name.
# Usage: library-names.sh WINDOW PROGRAM...  (WINDOW is the window's program,
# which must also import the libraries' functions it calls.)
set -u
names='^(curl_|sqlite3_|EVP_|SSL_|X509_|ERR_|OPENSSL_|CRYPTO_|BIO_)'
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
imported=$(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//')
for name in curl_easy_setopt EVP_DigestInit_ex SSL_CTX_get_cert_store sqlite3_open_v2; do
  printf '%s\n' "$imported" | grep -qx "$name" ||
    { echo "$1 does not take $name from its library" >&2; status=1; }
done
exit $status
