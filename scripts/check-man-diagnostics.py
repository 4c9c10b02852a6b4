#!/usr/bin/env python3
"""Keeps the DIAGNOSTICS sections of the manual pages true to the programs.

Each line a page quotes there (the tag of a .TP entry) must still be a text the program can print: a
string literal of its sources (adjacent literals joined, printf conversions and shell variables standing
for any text) that the quoted line, its italic words standing for any text, matches whole. A page whose
DIAGNOSTICS section quotes nothing is a failure too: the check would pass on an empty section.

    check-man-diagnostics.py PAGE=SOURCE[,SOURCE...] ...
"""

import os
import re
import sys

HOLE = "\x00"

C_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
PRINTF = re.compile(r"%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|z|j|t|L)?[diouxXcsfgeEp]")
SHELL_VAR = re.compile(r"\$(?:\{[^}]*\}|\(\([^)]*\)\)|\([^)]*\)|[A-Za-z_][A-Za-z0-9_]*|[0-9?#$!])")
SH_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"|\'([^\']*)\'')


def c_unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}.get(nxt, nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def skip_expression(source, i):
    """The end of a C++ expression that starts at i: the next +, comma, ) or ; at its own depth."""
    depth = 0
    while i < len(source):
        c = source[i]
        if c == '"':
            i = C_LITERAL.match(source, i).end() if C_LITERAL.match(source, i) else i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c in "+,;" and depth == 0:
            return i
        i += 1
    return i


def chains(source):
    """Texts built as "A" + something + "B" + ...: each part that is not a literal a hole (printf's)."""
    out = []
    for match in C_LITERAL.finditer(source):
        text = match.group(1)
        i = match.end()
        parts = 0
        while True:
            j = i
            while j < len(source) and source[j].isspace():
                j += 1
            if j >= len(source) or source[j] != "+":
                break
            j += 1
            while j < len(source) and source[j].isspace():
                j += 1
            literal = C_LITERAL.match(source, j)
            if literal:
                text += literal.group(1)
                i = literal.end()
            else:
                text += "%s"
                i = skip_expression(source, j)
            parts += 1
        if parts:
            out.append(text)
    return out


def c_texts(source):
    """The program's possible texts: every string literal, and every run of adjacent literals joined."""
    texts = []
    for match in C_LITERAL.finditer(source):
        texts.append(match.group(1))
    # A literal may be the call named by an error report, which prints "call: <the error>".
    texts += [t + ": %s" for t in list(texts)]
    texts += chains(source)
    # Runs of literals that C joins ("a" "b"), possibly across lines.
    run = re.compile(r'(?:"(?:[^"\\\n]|\\.)*"\s*){2,}')
    for match in run.finditer(source):
        texts.append("".join(C_LITERAL.findall(match.group(0))))
    out = []
    for text in texts:
        text = c_unescape(text).replace("%%", "\x01")
        text = PRINTF.sub(HOLE, text).replace("\x01", "%")
        out.append(text)
    return out


def sh_texts(source):
    out = []
    for match in SH_LITERAL.finditer(source):
        double, single = match.group(1), match.group(2)
        text = double if double is not None else single
        if double is not None:
            text = SHELL_VAR.sub(HOLE, text.replace('\\"', '"').replace("\\$", "$"))
        out.append(text)
    return out


def roff_plain(line):
    """A roff line as printed, its italic words made holes."""
    line = re.sub(r"^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'").replace("\\&", "")
    line = line.replace('\\(dq', '"')
    out = []
    italic = False
    i = 0
    while i < len(line):
        if line.startswith("\\f", i) and i + 2 < len(line):
            font = line[i + 2]
            italic = font == "I"
            if italic:
                out.append(HOLE)
            i += 3
            continue
        if not italic:
            out.append(line[i])
        i += 1
    text = "".join(out)
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    return re.sub(HOLE + "+", HOLE, text)


def quoted_lines(page_text):
    """The tags of the .TP entries of the DIAGNOSTICS section."""
    lines = page_text.splitlines()
    inside = False
    tags = []
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            inside = line.strip() == ".SH DIAGNOSTICS"
            continue
        if inside and line.strip() == ".TP" and i + 1 < len(lines):
            tags.append(lines[i + 1])
    return tags


def pattern_of(text):
    """A program's text as a pattern: each of its holes stands for any text."""
    parts = [re.escape(p) for p in text.strip().split(HOLE)]
    return re.compile(r"\s*" + ".+?".join(parts) + r"\s*", re.S)


def matches(quoted, texts):
    # The page's own holes (its italic words) become one odd character, which only a hole of the
    # program's can match: a page may name a variable part, never invent one.
    line = quoted.replace(HOLE, "\x02")
    return any(pattern_of(text).fullmatch(line) for text in texts if text.strip())


def source_texts(paths):
    texts = []
    for path in paths:
        files = []
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                files += [os.path.join(root, n) for n in names if n.endswith((".cpp", ".c", ".h"))]
        else:
            files.append(path)
        for name in sorted(files):
            with open(name, encoding="utf-8") as f:
                source = f.read()
            texts += c_texts(source) if name.endswith((".cpp", ".c", ".h")) else sh_texts(source)
    # A text that is little more than holes ("%s\n") would match any quoted line.
    return [t for t in texts if len(re.findall(r"[A-Za-z]", t.replace(HOLE, ""))) >= 3]


def check(page, sources):
    with open(page, encoding="utf-8") as f:
        tags = quoted_lines(f.read())
    if not tags:
        return [f"{page}: its DIAGNOSTICS section quotes no line"]
    texts = source_texts(sources)
    problems = []
    for tag in tags:
        quoted = roff_plain(tag)
        if not matches(quoted, texts):
            problems.append(f"{page}: no program text prints {quoted.replace(HOLE, '<...>')!r}")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    problems = []
    for arg in argv[1:]:
        page, _, sources = arg.partition("=")
        problems += check(page, sources.split(","))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
