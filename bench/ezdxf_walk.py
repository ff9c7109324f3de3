"""The yardstick for `didovivi-cli info`: ezdxf reading a drawing and walking its model space
as the drawing shows it, every block reference expanded (nested ones too), reading each
entity's type and layer.

    /usr/bin/python3 bench/ezdxf_walk.py DRAWING.dxf     (needs Debian's python3-ezdxf)
"""

import sys

import ezdxf
from ezdxf.disassemble import recursive_decompose


def main(path: str) -> None:
    doc = ezdxf.readfile(path)
    n = 0
    layers = set()
    for e in recursive_decompose(doc.modelspace()):
        e.dxftype()
        layers.add(e.dxf.get("layer", "0"))
        n += 1
    print(f"{n} entities on {len(layers)} layers")


if __name__ == "__main__":
    main(sys.argv[1])
