#!/usr/bin/env python3
"""Fails when a source file under the given folders is over MAX_LINES lines or
holds a function body over MAX_FUNCTION lines. The code is clang-formatted, so a
function's body opens with "{" at the end of its head's last line and closes
with "}" at the head's indentation; class, struct, namespace and enum bodies and
braced initializers are not functions."""
import pathlib
import re
import sys

MAX_LINES = 700
MAX_FUNCTION = 80
NOT_A_FUNCTION = re.compile(r'(class|struct|namespace|enum|union|extern)\b|.*=\s*\{$')


def head_start(lines, at, indent):
    """The first line of the head that ends on line `at` (wrapped parameters)."""
    while at > 0:
        before = lines[at - 1]
        stripped = before.strip()
        if (not stripped or stripped.endswith((';', '}', '{')) or stripped.startswith(('//', '#'))
                or len(before) - len(before.lstrip()) < indent):
            break
        at -= 1
    return at


def long_functions(lines):
    found = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.endswith('{') and ')' in line + lines[i - 1]:
            start = head_start(lines, i, 0)
            head = lines[start]
            indent = len(head) - len(head.lstrip())
            if indent <= 4 and not NOT_A_FUNCTION.match(head.strip()):
                end = i + 1
                while end < len(lines) and not re.match(' ' * indent + r'\}', lines[end]):
                    end += 1
                if end - start + 1 > MAX_FUNCTION:
                    found.append((start + 1, end - start + 1, head.strip()))
                i = end + 1
                continue
        i += 1
    return found


def main(roots):
    failures = []
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob('*')):
            if path.suffix not in ('.cpp', '.h'):
                continue
            lines = path.read_text(encoding='utf-8').split('\n')
            if len(lines) - 1 > MAX_LINES:
                failures.append(f'{path}: {len(lines) - 1} lines (at most {MAX_LINES})')
            for line, count, head in long_functions(lines):
                failures.append(f'{path}:{line}: a function of {count} lines (at most '
                                f'{MAX_FUNCTION}): {head}')
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
