#!/usr/bin/env python3
"""Writes tests/core/texts_chinese.txt from core/texts.inc: the Chinese text of every
catalogue entry, which the catalogue's test holds the code to. Run it only for a new
text; a changed Chinese text of an old one is a change the operators will see."""
import ast
import pathlib
import re

root = pathlib.Path(__file__).resolve().parent.parent
rows = re.findall(r'^VX_TEXT\((\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)\s*$',
                  (root / "core/texts.inc").read_text(encoding="utf-8"), re.M)
out = ["# name<TAB>the Chinese text (\\n: a line break); made by scripts/texts-chinese.py"]
for name, chinese, _ in rows:
    text = "".join(ast.literal_eval(part) for part in re.findall(r'"(?:[^"\\]|\\.)*"', chinese))
    out.append(name + "\t" + text.replace("\n", "\\n"))
(root / "tests/core/texts_chinese.txt").write_text("\n".join(out) + "\n", encoding="utf-8")
