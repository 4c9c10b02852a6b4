#!/usr/bin/env python3
"""Checks that every relative link of the given Markdown files resolves.

A link resolves when its file or folder exists and, for a #fragment into a Markdown file, when that
file has a heading whose anchor (as the repository host makes it) is the fragment. Links to other
sites and links inside code are left alone. Prints one line per broken link and exits 1 if any.
Usage: check-doc-links.py FILE.md...
"""

import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the text may hold one level of brackets.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^\s)>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
LINE_FRAGMENT = re.compile(r"^L\d+(-L\d+)?$")


def prose_lines(text):
    """Yields (line number, line) for the lines outside fenced and indented code blocks."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        blank = line.strip() == ""
        if line.startswith(("    ", "\t")) and (previous_blank or in_indented) and not blank:
            in_indented = True
        elif not blank:
            in_indented = False
        if not in_indented:
            yield number, line
        previous_blank = blank


def heading_text(raw):
    """The heading as rendered text: code spans keep their content, links their text."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), raw)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"<[^>]+>", "", text)


def slug(text):
    """The anchor of a heading: lower case, punctuation but '-' and '_' dropped, spaces made '-'."""
    kept = "".join(c for c in text.lower() if c.isalnum() or c in " -_")
    return kept.replace(" ", "-")


def anchors(text):
    """Every anchor of a Markdown text; a repeated heading gets -1, -2, ... as the host numbers it."""
    seen = {}
    found = set()
    for _, line in prose_lines(text):
        found.update(HTML_ANCHOR.findall(line))
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(heading_text(m.group(2)))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(text):
    """Yields (line number, target) for every link outside code."""
    for number, line in prose_lines(text):
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)
            continue
        # Code spans hide what looks like a link: `a[i](x)` is code, not a link.
        for link in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, link.group(1)


def check(path, cache):
    """Returns the broken links of one file as printable lines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    for number, target in links(text):
        if not target or EXTERNAL.match(target):
            continue
        file_part, _, fragment = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(where):
            problems.append(f"{path}:{number}: {target}: no such file {where}")
            continue
        if not fragment:
            continue
        if not where.endswith(".md"):
            if not LINE_FRAGMENT.match(fragment):
                problems.append(f"{path}:{number}: {target}: a fragment into a file that has no headings")
            continue
        if where not in cache:
            with open(where, encoding="utf-8") as f:
                cache[where] = anchors(f.read())
        if fragment not in cache[where]:
            problems.append(f"{path}:{number}: {target}: {where} has no heading #{fragment}")
    return problems


def main(paths):
    cache = {}
    problems = []
    for path in paths:
        problems += check(path, cache)
    for line in problems:
        print(line)
    print(f"links: {len(paths)} files, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
