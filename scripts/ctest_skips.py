#!/usr/bin/env python3
"""Prints every test that CTest did not run, with the reason the test gave, from the JUnit file
that `ctest --output-junit FILE` wrote.

    python3 scripts/ctest_skips.py FILE
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        # GoogleTest: "path:line: Skipped" and the message on the lines after it.
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
    for line in lines:
        found = re.match(r"\[  SKIPPED \] (.+)$", line)
        if found and not re.match(r"^\d+ tests?,", found.group(1)) and "." not in found.group(1).split()[0]:
            return found.group(1)
    for line in lines:
        if "cannot be injected" in line:
            return line
    return next((line for line in reversed(lines) if line), "no reason given")


def main():
    root = ElementTree.parse(sys.argv[1]).getroot()
    skipped = []
    for case in root.iter("testcase"):
        if case.get("status") not in ("notrun", "disabled"):
            continue
        output = "".join(child.text or "" for child in case if child.tag == "system-out")
        skipped.append((case.get("name"), reason(output)))
    for name, why in skipped:
        print(f"skipped: {name}: {why}")


if __name__ == "__main__":
    main()
