#!/usr/bin/env python3
"""Every relative link of the README, of doc/*.md and of bench/README.md resolves: the file (or
directory) it names exists, and an anchor names a heading of that file.

Anchors are made from headings as the usual Markdown renderers make them:
lower case, punctuation other than '-' and '_' dropped, blanks to '-'.

usage: check_links.py source-directory
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(path):
    """The lines of a Markdown file outside fenced code blocks."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchor(heading):
    text = re.sub(r"`", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    return {anchor(m.group(1)) for _, line in prose_lines(path) if (m := HEADING.match(line))}


def broken_links(path):
    for number, line in prose_lines(path):
        # Inline code is no link.
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, fragment = target.partition("#")
            target_path = (path.parent / file_part).resolve() if file_part else path
            if not target_path.exists():
                yield number, target, "no such file"
            elif fragment and target_path.suffix == ".md" and fragment not in anchors(target_path):
                yield number, target, "no such heading"


def main():
    root = pathlib.Path(sys.argv[1])
    pages = [root / "README.md", *sorted((root / "doc").glob("*.md"))]
    pages += [p for p in [root / "bench" / "README.md"] if p.exists()]
    failures = 0
    for page in pages:
        for number, target, reason in broken_links(page):
            print(f"{page.relative_to(root)}:{number}: {target}: {reason}")
            failures += 1
    checked = ", ".join(str(p.relative_to(root)) for p in pages)
    print(f"{failures} broken links in {checked}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
