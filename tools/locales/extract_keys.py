#!/usr/bin/env python3
"""Print the locale key set, one key a line, read from the key list of the
locale-table section of a design document (the one holding "Key set (647 keys").

The list has lines "- section (N keys): a, b." for a section whose keys sit
directly under it, or "- section (N keys):" followed by indented lines
"  - prefix: a, b." Counts in the section lines are checked.
"""
import re
import sys

SECTION = re.compile(r"^- ([a-z0-9_]+) \((\d+) keys?\):(.*)$")
SUBLINE = re.compile(r"^  - ([a-z0-9_.]+): (.*)\.$")


def names(text):
    text = text.strip().rstrip(".")
    return [n.strip() for n in text.split(",") if n.strip()]


def extract(lines):
    start = next(i for i, l in enumerate(lines) if l.startswith("Key set (647 keys"))
    keys, counts = [], {}
    current = None
    for line in lines[start + 1:]:
        if not line.strip():
            if keys:
                break
            continue
        m = SECTION.match(line)
        if m:
            current = m.group(1)
            counts[current] = int(m.group(2))
            rest = m.group(3).strip()
            if rest:
                keys += [f"{current}.{n}" for n in names(rest)]
            continue
        m = SUBLINE.match(line)
        if m and current and (m.group(1) == current or m.group(1).startswith(current + ".")):
            keys += [f"{m.group(1)}.{n}" for n in names(m.group(2))]
            continue
        raise SystemExit(f"unexpected line in key list: {line!r}")
    for section, count in counts.items():
        got = sum(1 for k in keys if k.split(".")[0] == section)
        if got != count:
            raise SystemExit(f"{section}: {got} keys, list says {count}")
    if len(set(keys)) != len(keys):
        raise SystemExit("duplicate keys")
    return keys


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        keys = extract(f.read().splitlines())
    print("\n".join(keys))
    print(len(keys), file=sys.stderr)
