#!/usr/bin/env python3
"""Writes the crafted .ztd files of the hostile-input tests into this folder.

Members come from the sample project's NPY writer (assets/make_sample.py, no numpy needed),
assembled here so that they can hold what the program itself would never write.

huge_coordinates.ztd -- two lines and a text whose coordinates are all +-1e300: a drawing
that no coordinate system can place on the earth.
nonfinite_numbers.ztd -- a line with NaN and infinite coordinates beside a finite one, and a
text whose height is NaN: what `dump` must still write as JSON.

Files whose few bytes unpack, or build, to far more than a drawing of their size could:
inflate_bomb.ztd -- one point, and a coords member of 64 MiB of zeros (64 KB deflated).
coords_beyond_npts.ztd -- one point, and a coords member of 8 MiB: within what the file may
unpack to, but far more than its one point needs.
long_layer_name.ztd -- a million points on one layer whose name is a mebibyte long: each
feature would carry its own copy, a tebibyte in all, more than any machine holds.
"""
import json
import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The NPY member writer of the sample project, one level of the format shared by both.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "assets"))
from make_sample import f4, f8_pairs, i4, joined, npy, u1  # noqa: E402


def npy_zeros(descr, shape, itemsize):
    count = 1
    for d in shape:
        count *= d
    return npy(descr, shape, bytes(count * itemsize))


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

one_point = members([(3, "A", [(0.0, 0.0)], "")], {"version": 6})
write_zip("inflate_bomb.ztd", dict(one_point, coords=npy_zeros("<f8", (4 << 20, 2), 8)))
write_zip("coords_beyond_npts.ztd", dict(one_point, coords=npy_zeros("<f8", (1 << 19, 2), 8)))
LONG_NAME = "L" * (1 << 20)
write_zip("long_layer_name.ztd", members([(3, LONG_NAME, [(0.0, 0.0)], "")] * 1000000, {"version": 6}))
