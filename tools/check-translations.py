#!/usr/bin/env python3
"""Checks that every text the programs translate has its English: lupdate gathers the texts of
src/ into a copy of src/translations/parcelwick_en.ts, and each one still without a translation
there, or whose translation drops or adds a %1-style placeholder, is named.
Usage: check-translations.py [PROJECT_ROOT [LUPDATE]]. Exit 0 when all are translated, 1 otherwise."""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
lupdate = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/qt6/bin/lupdate"
ts_file = root / "src" / "translations" / "parcelwick_en.ts"

with tempfile.TemporaryDirectory() as folder:
    copy = pathlib.Path(folder) / ts_file.name
    shutil.copyfile(ts_file, copy)
    subprocess.run([lupdate, "-silent", "-locations", "none", "-no-obsolete", "-source-language", "pl",
                    "-target-language", "en", str(root / "src"), "-ts", str(copy)], check=True)
    tree = ET.parse(copy)

problems = []
for context in tree.getroot().iter("context"):
    name = context.findtext("name")
    for message in context.iter("message"):
        source = message.findtext("source") or ""
        translation = message.find("translation")
        text = translation.text if translation is not None else None
        if translation is None or translation.get("type") == "unfinished" or not text:
            problems.append(f"{name}: no English for \"{source}\"")
        elif sorted(re.findall(r"%\d", source)) != sorted(re.findall(r"%\d", text)):
            problems.append(f"{name}: the English of \"{source}\" has other placeholders: \"{text}\"")

for problem in problems:
    print(problem)
if problems:
    print(f"Add the English to {ts_file.relative_to(root)} "
          "(cmake --build build/dev --target update_translations brings the new texts in).")
sys.exit(1 if problems else 0)
