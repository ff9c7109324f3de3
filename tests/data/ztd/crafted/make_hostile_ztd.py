#!/usr/bin/env python3
"""Writes the crafted .ztd files of the hostile-input tests into this folder.

A tiny NPY/ZIP writer of our own (no numpy needed), so the members can hold what no writer of
ours would write.

huge_coordinates.ztd -- two lines and a text whose coordinates are all +-1e300: a drawing
that no coordinate system can place on the earth.
nonfinite_numbers.ztd -- a line with NaN and infinite coordinates beside a finite one, and a
text whose height is NaN: what `dump` must still write as JSON.
"""
import json
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = "\x1f"


def npy(descr, shape, data):
    dims = "(%d,)" % shape[0] if len(shape) == 1 else "(%s)" % ", ".join(str(d) for d in shape)
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, dims)
    pad = 64 - (10 + len(header) + 1) % 64
    header = header + " " * (pad % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode("ascii") + data


def u1(values):
    return npy("|u1", (len(values),), bytes(values))


def i4(values):
    return npy("<i4", (len(values),), struct.pack("<%di" % len(values), *values))


def f4(values):
    return npy("<f4", (len(values),), struct.pack("<%df" % len(values), *values))


def f8_pairs(points):
    flat = [c for p in points for c in p]
    return npy("<f8", (len(points), 2), struct.pack("<%dd" % len(flat), *flat))


def joined(items):
    return u1(list(SEP.join(items).encode("utf-8")))


def members(features, record, heights=None):
    """features: (kind code, layer, points, text) tuples."""
    layers = sorted({f[1] for f in features})
    n = len(features)
    return {
        "kind": u1([f[0] for f in features]),
        "layer": i4([layers.index(f[1]) for f in features]),
        "color": i4([-1] * n),
        "height": f4(heights or [2.0] * n),
        "source": u1([0] * n),
        "npts": i4([len(f[2]) for f in features]),
        "coords": f8_pairs([p for f in features for p in f[2]]),
        "angle": f4([0.0] * n),
        "anchor": u1([0] * n),
        "texts": joined([f[3] for f in features if f[0] == 2]),
        "layers": joined(layers),
        "sources": joined([""]),
        "meta": u1(list(json.dumps(record, ensure_ascii=False).encode("utf-8"))),
    }


def write_zip(name, entries):
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        for key, data in entries.items():
            info = zipfile.ZipInfo(key + ".npy", date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


BIG = 1e300
write_zip(
    "huge_coordinates.ztd",
    members(
        [
            (1, "A", [(BIG, BIG), (BIG, -BIG)], ""),
            (1, "A", [(-BIG, BIG), (-BIG, -BIG)], ""),
            (2, "CHU", [(BIG, BIG)], "xa"),
        ],
        {"version": 6},
    ),
)

NAN, INF = float("nan"), float("inf")
write_zip(
    "nonfinite_numbers.ztd",
    members(
        [
            (1, "A", [(NAN, 1.5), (INF, -INF), (2.0, 3.0)], ""),
            (2, "CHU", [(4.0, 5.0)], "ok"),
        ],
        {"version": 6},
        heights=[1.0, NAN],
    ),
)
