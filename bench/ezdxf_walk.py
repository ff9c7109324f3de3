"""The yardstick for `didovivi-cli info`: ezdxf reading a drawing and walking it the way the
drawing shows it, which is what our reader does: every block reference expanded (nested ones
too), each entity's outline flattened to points at the reader's tolerance (0.05 drawing units),
each text's string and insertion point read.

    /usr/bin/python3 bench/ezdxf_walk.py DRAWING.dxf     (needs Debian's python3-ezdxf)
"""

import sys

import ezdxf
from ezdxf import path
from ezdxf.disassemble import recursive_decompose

FLATTEN_TOL = 0.05
TEXTS = {"TEXT", "MTEXT", "ATTRIB"}


def main(name: str) -> None:
    doc = ezdxf.readfile(name)
    entities = points = texts = 0
    layers = set()
    for e in recursive_decompose(doc.modelspace()):
        entities += 1
        layers.add(e.dxf.get("layer", "0"))
        kind = e.dxftype()
        if kind in TEXTS:
            texts += 1
            e.dxf.get("insert")
            e.plain_text() if kind == "MTEXT" else e.dxf.get("text")
            continue
        if kind == "POINT":
            points += 1
            continue
        try:
            p = path.make_path(e)
        except TypeError:  # no outline (images, viewports and the like)
            continue
        points += sum(1 for _ in p.flattening(FLATTEN_TOL))
    print(f"{entities} entities, {texts} texts, {points} points on {len(layers)} layers")


if __name__ == "__main__":
    main(sys.argv[1])
