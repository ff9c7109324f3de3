#!/usr/bin/env python3
"""Writes the small crafted DXF drawings of the hostile-input tests into this folder.

noncharacter_texts.dxf -- a parcel and texts whose \\U+ escapes name Unicode noncharacters
(U+FFFE, U+FDD0) or run on past four digits (\\U+FFFFFFFF reads as U+FFFF then "FFFF"),
with an ordinary text "SAU CUNG" drawn after them. cairo refuses noncharacters, which once
made the whole PDF fail.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def tags(*pairs):
    return "".join(f"{code}\n{value}\n" for code, value in pairs)


def parcel(x, y, w, h, layer):
    pts = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
    out = tags((0, "LWPOLYLINE"), (8, layer), (90, len(pts)), (70, 1))
    for px, py in pts:
        out += tags((10, px), (20, py))
    return out


def text(x, y, s, layer="CHU", height=3):
    return tags((0, "TEXT"), (8, layer), (10, x), (20, y), (40, height), (1, s))


def drawing(entities):
    return tags((0, "SECTION"), (2, "ENTITIES")) + entities + tags((0, "ENDSEC"), (0, "EOF"))


def write(name, content):
    with open(os.path.join(HERE, name), "w", newline="\n", encoding="ascii") as f:
        f.write(content)


write(
    "noncharacter_texts.dxf",
    drawing(
        parcel(500000, 1200000, 200, 120, "THUA")
        + text(500010, 1200100, "ONT \\U+FFFE 12")
        + text(500010, 1200080, "\\U+FFFFFFFF")
        + text(500010, 1200060, "A\\U+FDD0B")
        + text(500010, 1200040, "SAU CUNG")
    ),
)
