#!/usr/bin/env python3
"""Rewrites calls of libcurl's, OpenSSL's and SQLite's functions under src/ into
calls through the tables of src/libraries (curl_easy_init( -> Curl().easy_init(,
sqlite3_step( -> Sqlite().step(, EVP_md5( -> Crypto().EVP_md5(, ...), and makes
each rewritten file include its table's header. Only the functions a table
lists are rewritten: a call of one it lacks stays as it is and fails to link,
which says to add it to the table. Running it again changes nothing.

The rewritten files go through clang-format (the tree's .clang-format), when
it is installed, so that only the rewritten lines change.

Usage: scripts/dev/lazy-call-sites.py [ROOT]   (ROOT: the worktree; default .)
"""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
LIBRARIES = ROOT / "src" / "libraries"
# The generated programs' text (PHP's curl_* functions) is not a call of ours.
SKIP = ("src/libraries/", "src/client/render/")

# (header, accessor, the library's prefix of each listed name, the header this
# table's header replaces when a file includes it)
TABLES = [
    ("uCurlApi.h", "Curl", "curl_", "<curl/curl.h>"),
    ("uSqliteApi.h", "Sqlite", "sqlite3_", "<sqlite3.h>"),
    ("uCryptoApi.h", "Crypto", "", None),
    ("uSslApi.h", "Ssl", "", None),
]


def Names(header):
    """The functions the table lists: the X(...) entries of its
    TORVANE_..._FUNCTIONS(X) definition, backslash continuations joined."""
    text = (LIBRARIES / header).read_text().replace("\\\n", " ")
    found = re.search(r"^#define TORVANE_\w+_FUNCTIONS\(X\)(.*)$", text, re.M)
    names = re.findall(r"\bX\((\w+)\)", found.group(1)) if found else []
    if not names:
        sys.exit("lazy-call-sites: no functions listed in src/libraries/" + header)
    return names


def AddInclude(text, header, replaces):
    line = '#include "libraries/%s"' % header
    if line in text:
        return text
    if replaces and ("#include %s\n" % replaces) in text:
        return text.replace("#include %s\n" % replaces, line + "\n", 1)
    quoted = list(re.finditer(r'^#include "[^"]+"\n', text, re.M))
    if quoted:
        at = quoted[-1].end()
        return text[:at] + line + "\n" + text[at:]
    first = re.search(r"^#include .*\n", text, re.M)
    at = first.start() if first else 0
    return text[:at] + line + "\n\n" + text[at:]


def Rewrite(text):
    for header, accessor, prefix, replaces in TABLES:
        names = Names(header)
        pattern = re.compile(r"(?<![\w.>:&])%s(%s)\s*\(" % (re.escape(prefix), "|".join(names)))
        lines = text.split("\n")
        changed = False
        for i, line in enumerate(lines):
            if line.lstrip().startswith("//"):
                continue
            new = pattern.sub(lambda m: "%s().%s(" % (accessor, m.group(1)), line)
            changed |= new != line
            lines[i] = new
        text = "\n".join(lines)
        if changed or re.search(r"\b%s\(\)\." % accessor, text):
            text = AddInclude(text, header, replaces)
    return text


def main():
    formatter = shutil.which("clang-format")
    for path in sorted((ROOT / "src").rglob("*")):
        rel = path.relative_to(ROOT).as_posix()
        if path.suffix not in (".cpp", ".h") or rel.startswith(SKIP):
            continue
        text = path.read_text()
        new = Rewrite(text)
        if new != text:
            path.write_text(new)
            if formatter:
                subprocess.run([formatter, "-i", "--style=file", str(path)], check=True)
            print("rewrote", rel)


if __name__ == "__main__":
    main()
