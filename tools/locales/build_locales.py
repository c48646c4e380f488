#!/usr/bin/env python3
"""Write locales/es.json and locales/en.json.

Usage: build_locales.py DOCS_DIR [OUT_DIR]
       build_locales.py DOCS_DIR --check   (compare with the committed tables)

The key set comes from the key list of the design documents
(extract_keys.py); the texts the documents quote word for word are read
mechanically (given_texts.py) and win over nothing: a key has either a
given text or a written one (written_texts.py), never both. The tables are
flat JSON objects, key -> text, in key-list order, two-space indentation.
"""
import glob
import json
import os
import re
import sys

from extract_keys import extract
from given_texts import given_texts
from written_texts import WRITTEN

KEY_LIST_MARKER = "Key set (647 keys"
PLACEHOLDER_NAMES = set(
    "audio dest detail fps height kept mb n name names saved seconds size "
    "target tier time total video what".split())
PLACEHOLDER = re.compile(r"\{([a-z_0-9]+)\}")


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text)))


def check(key, es, en, problems):
    for lang, text in (("es", es), ("en", en)):
        if not text or text == key:
            problems.append(f"{key} ({lang}): empty or equal to its key")
        stripped = PLACEHOLDER.sub("", text)
        if "{" in stripped or "}" in stripped:
            problems.append(f"{key} ({lang}): brace outside a placeholder")
        for name in placeholders(text):
            if name not in PLACEHOLDER_NAMES:
                problems.append(f"{key} ({lang}): unknown placeholder {name}")
    if placeholders(es) != placeholders(en):
        problems.append(f"{key}: placeholders differ {placeholders(es)} / {placeholders(en)}")


def build(docs_dir):
    docs = sorted(glob.glob(os.path.join(docs_dir, "*.md")))
    keys = None
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().splitlines()
        if any(line.startswith(KEY_LIST_MARKER) for line in lines):
            keys = extract(lines)
    if keys is None:
        raise SystemExit("no key list found")
    given, problems = given_texts(docs, set(keys))
    tables = {"es": {}, "en": {}}
    for key in keys:
        quoted = given.get(key, {})
        written = WRITTEN.get(key)
        texts = {}
        for index, lang in enumerate(("es", "en")):
            if lang in quoted:
                if written and written[index] is not None:
                    problems.append(f"{key} ({lang}): written text for a given one")
                texts[lang] = quoted[lang]
            elif written and written[index] is not None:
                texts[lang] = written[index]
            else:
                problems.append(f"{key} ({lang}): no text")
                texts[lang] = ""
        check(key, texts["es"], texts["en"], problems)
        for lang in tables:
            tables[lang][key] = texts[lang]
    for key in WRITTEN:
        if key not in tables["es"]:
            problems.append(f"{key}: written text for a key outside the key list")
    return tables, problems


def main():
    docs_dir = sys.argv[1]
    check_only = len(sys.argv) > 2 and sys.argv[2] == "--check"
    out_dir = sys.argv[2] if len(sys.argv) > 2 and not check_only else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "locales")
    tables, problems = build(docs_dir)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)
    for lang, table in tables.items():
        text = json.dumps(table, ensure_ascii=False, indent=2) + "\n"
        path = os.path.join(out_dir, f"{lang}.json")
        if check_only:
            with open(path, encoding="utf-8", newline="") as f:
                if f.read() != text:
                    sys.exit(f"{path} differs from what the script builds")
            continue
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    same = sum(1 for k in tables["es"] if tables["es"][k] == tables["en"][k])
    print(f"{len(tables['es'])} keys, {same} texts the same in both languages")


if __name__ == "__main__":
    main()
