#!/usr/bin/env python3
"""Prints every top-level declaration and definition a header makes, after
preprocessing as C11, one per line with comments, line breaks and spacing
removed, sorted: the part of the ABI that is compiled into programs (inline
functions, types, prototypes, exported data). Usage: abi-decls.py HEADER"""
import re
import subprocess
import sys


def header_text(header):
    # The version numbers change with every release and are not part of the
    # ABI: they stay names wherever inline code uses them.
    with open(header, encoding="utf-8") as f:
        source = re.sub(r"^#define CORVANE_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$",
                        r"#define CORVANE_VERSION_\1 CORVANE_VERSION_\1", f.read(), flags=re.M)
    out = subprocess.run(["gcc", "-std=c11", "-E", "-x", "c", "-"], input=source,
                         capture_output=True, text=True, check=True).stdout
    keep, current = [], None
    for line in out.splitlines():
        marker = re.match(r'# \d+ "([^"]*)"', line)
        if marker:
            current = marker.group(1)
        elif current == "<stdin>":
            keep.append(line)
    return " ".join(keep)


def squeeze(text):
    """Whitespace only where two word characters would otherwise join."""
    text = re.sub(r"\s+", " ", text).strip()
    return re.sub(r" (?=\W)|(?<=\W) ", "", text)


def declarations(text):
    decls, start, depth, quote, i = [], 0, 0, None, 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            head = text[start:text.index("{", start)].rstrip()
            if depth == 0 and head.endswith(")"):  # a function definition
                decls.append(text[start:i + 1])
                start = i + 1
        elif c == ";" and depth == 0:
            decls.append(text[start:i + 1])
            start = i + 1
        i += 1
    return [squeeze(d) for d in decls if d.strip()]


if __name__ == "__main__":
    for decl in sorted(set(declarations(header_text(sys.argv[1])))):
        print(decl)
