"""Texts that the design documents give word for word, read mechanically.

Every pattern below matches one way the documents quote a key's text; the
quoted text is taken as it stands (typographic and plain apostrophes kept),
with the two-character sequence backslash-n read as a line break.
"""
import re

KEY = r"([a-z0-9_]+(?:\.[a-z0-9_]+)+)"

# (pattern, index of the Spanish group or None, index of the English group or None)
PATTERNS = [
    # | `key` | "es" | "en" |
    (re.compile(r'^\| `' + KEY + r'` \| "(.*)" \| "(.*)" \|$'), 2, 3),
    # - "key": "es" / "en"
    (re.compile(r'^- "' + KEY + r'": "(.*)" / "(.*)"$'), 2, 3),
    # | "key" | "es" | "en" | who gives it |
    (re.compile(r'^\| "' + KEY + r'" \| "([^|]*)" \| "([^|]*)" \| [^|]*\|$'), 2, 3),
    # | "key" | parameters | "es" | "en" |
    (re.compile(r'^\| "' + KEY + r'" \| [a-z, ]+ \| "(.*)" \| "(.*)" \|$'), 2, 3),
    # | code | "key" | "es" | "en" |
    (re.compile(r'^\| [a-z_]+ \| "' + KEY + r'" \| "(.*)" \| "(.*)" \|$'), 2, 3),
    # | "id" | "label key" | size | tier | "es" / "en" |
    (re.compile(r'^\| "[^"]+" \| "' + KEY + r'" \| [^|]+ \| [^|]+ \| "(.*)" / "(.*)" \|$'), 2, 3),
    # - "key": "en"   (lists of English texts only)
    (re.compile(r'^- "' + KEY + r'": "((?:(?!" / ").)*)"$'), None, 2),
]

INLINE = re.compile(r'"' + KEY + r'" \("([^"]*)" / "([^"]*)"\)')


def unquote(text):
    return text.replace("\\n", "\n")


def given_texts(paths, keys):
    """Return {key: {"es": text, "en": text}} for the keys in `keys`, and a
    list of conflicts (a key quoted twice with different texts)."""
    found, conflicts = {}, []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                for pattern, es_group, en_group in PATTERNS:
                    m = pattern.match(line)
                    if not m or m.group(1) not in keys:
                        continue
                    entry = found.setdefault(m.group(1), {})
                    for lang, group in (("es", es_group), ("en", en_group)):
                        if group is None:
                            continue
                        text = unquote(m.group(group))
                        if lang in entry and entry[lang] != text:
                            conflicts.append(f"{path}:{number}: {m.group(1)} ({lang})")
                        entry[lang] = text
                    break
                # inline examples: "key" ("es" / "en")
                for m in INLINE.finditer(line):
                    if m.group(1) not in keys:
                        continue
                    entry = found.setdefault(m.group(1), {})
                    for lang, text in (("es", m.group(2)), ("en", m.group(3))):
                        text = unquote(text)
                        if lang in entry and entry[lang] != text:
                            conflicts.append(f"{path}:{number}: {m.group(1)} ({lang})")
                        entry[lang] = text
    return found, conflicts
