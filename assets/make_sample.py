#!/usr/bin/env python3
"""Writes the sample project file the tests read: a small planning sheet of our own making.

Six parcels in VN-2000 plane coordinates (3-degree zone of Ha Noi, meridian 105°00'), each
with its parcel number, land-use code and area as texts, a pond with a solid hatch and an
island, a dashed road centre line, a survey marker and the sheet's title texts.

The file is written straight in the project format (a ZIP archive of NPY members, deflated),
with the standard library only, so that the sample does not depend on our own writer.

    python3 assets/make_sample.py [OUT.ztd]      (default: tests/data/app/sample_sheet.ztd)
"""
import json
import struct
import sys
import zipfile

SEP = "\x1f"
KINDS = ["polygon", "line", "text", "point"]
ANCHORS = ["sw", "s", "se", "w", "center", "e", "nw", "n", "ne"]

X0, Y0 = 587400.0, 2342600.0  # south-west corner of the block, metres


def rect(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)]


def feature(kind, layer, coords, **kw):
    f = {"kind": kind, "layer": layer, "coords": coords, "text": "", "color": None, "height": 0.0,
         "source": "", "angle": 0.0, "anchor": "sw", "dash": None, "dash_screen": False,
         "holes": None, "hatch": None}
    f.update(kw)
    return f


def sample_features():
    out = []
    parcels = [("12", "ONT"), ("13", "ONT"), ("14", "CLN"), ("27", "LUC"), ("28", "LUC"), ("29", "ODT")]
    for i, (number, use) in enumerate(parcels):
        col, row = i % 3, i // 3
        x, y = X0 + col * 24.0, Y0 + 12.0 + row * 32.0
        w, h = 24.0, 32.0
        out.append(feature("polygon", "RANH THUA", rect(x, y, w, h), color=(0, 160, 0)))
        cx, cy = x + w / 2, y + h / 2
        text = dict(color=(0, 0, 0), anchor="center")
        out.append(feature("text", "SO THUA", [(cx, cy + 4.0)], text=number, height=2.5, **text))
        out.append(feature("text", "MA DAT", [(cx, cy)], text=use, height=2.0, **text))
        out.append(feature("text", "DIEN TICH", [(cx, cy - 4.0)], text=f"{w * h:.1f}", height=1.8, **text))
    # A pond with an island: outline and hole filled together by the even-odd rule.
    pond = rect(X0 + 76.0, Y0 + 20.0, 30.0, 40.0)
    island = rect(X0 + 86.0, Y0 + 34.0, 8.0, 10.0)
    out.append(feature("polygon", "MAT NUOC", pond, color=(0, 112, 255), holes=[island], hatch=[]))
    out.append(feature("text", "MAT NUOC", [(X0 + 91.0, Y0 + 52.0)], text="Ao", height=2.0,
                       color=(0, 112, 255), anchor="center"))
    # The road along the block's south side, its centre line dashed.
    out.append(feature("line", "DUONG", [(X0 - 10.0, Y0 + 6.0), (X0 + 116.0, Y0 + 6.0)],
                       color=(200, 0, 0), dash=[6.0, -2.0]))
    out.append(feature("line", "DUONG", [(X0 - 10.0, Y0 + 12.0), (X0 + 116.0, Y0 + 12.0)], color=(200, 0, 0)))
    out.append(feature("text", "DUONG", [(X0 + 30.0, Y0 + 7.0)], text="Đường Võ Nguyên Giáp", height=2.0,
                       color=(200, 0, 0), angle=0.0, anchor="s"))
    out.append(feature("point", "MOC", [(X0 - 5.0, Y0 + 90.0)], color=(255, 0, 255)))
    out.append(feature("text", "MOC", [(X0 - 4.0, Y0 + 91.0)], text="GPS-01", height=1.5, color=(255, 0, 255)))
    out.append(feature("text", "KHUNG", [(X0 + 53.0, Y0 + 100.0)], text="BẢN ĐỒ QUY HOẠCH SỬ DỤNG ĐẤT",
                       height=4.0, anchor="s"))
    out.append(feature("text", "KHUNG", [(X0 + 53.0, Y0 + 95.0)],
                       text="Xã Kim Chung, huyện Đông Anh, thành phố Hà Nội", height=2.5, anchor="s"))
    return out


def npy(descr, shape, payload):
    dims = "(%d,)" % shape[0] if len(shape) == 1 else "(%s)" % ", ".join(str(d) for d in shape)
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, dims)
    pad = 64 - (10 + len(header) + 1) % 64
    header = header + " " * (pad % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode("ascii") + payload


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
    data = SEP.join(s.replace(SEP, " ") for s in items).encode("utf-8")
    return u1(list(data))


def ascii_json(value):
    return u1(list(json.dumps(value, ensure_ascii=True).encode("ascii")))


def members(features, record):
    layers = sorted({f["layer"] for f in features})
    sources = sorted({f["source"] for f in features})
    dash_table, dash_idx, hatch_lines = [], [], {}
    hole_owner, hole_npts, hole_coords = [], [], []
    for i, f in enumerate(features):
        if f["dash"]:
            pattern = [round(v, 6) for v in f["dash"]]
            if pattern not in dash_table:
                dash_table.append(pattern)
            dash_idx.append(dash_table.index(pattern))
        else:
            dash_idx.append(-1)
        for ring in f["holes"] or []:
            hole_owner.append(i)
            hole_npts.append(len(ring))
            hole_coords.extend(ring)
        if f["hatch"]:
            hatch_lines[str(i)] = f["hatch"]

    def packed(c):
        return -1 if c is None else c[0] * 65536 + c[1] * 256 + c[2]

    meta = dict(record)
    meta["version"] = 6
    return [
        ("kind", u1([KINDS.index(f["kind"]) for f in features])),
        ("layer", i4([layers.index(f["layer"]) for f in features])),
        ("color", i4([packed(f["color"]) for f in features])),
        ("height", f4([f["height"] for f in features])),
        ("source", u1([sources.index(f["source"]) for f in features])),
        ("npts", i4([len(f["coords"]) for f in features])),
        ("coords", f8_pairs([p for f in features for p in f["coords"]])),
        ("angle", f4([f["angle"] for f in features])),
        ("anchor", u1([ANCHORS.index(f["anchor"]) for f in features])),
        ("texts", joined([f["text"] for f in features if f["kind"] == "text"])),
        ("layers", joined(layers)),
        ("sources", joined(sources)),
        ("dash_idx", i4(dash_idx)),
        ("dash_screen", u1([1 if f["dash"] and f["dash_screen"] else 0 for f in features])),
        ("dash_table", ascii_json(dash_table)),
        ("hole_owner", i4(hole_owner)),
        ("hole_npts", i4(hole_npts)),
        ("hole_coords", f8_pairs(hole_coords)),
        ("hatch_kind", u1([0 if f["hatch"] is None else (2 if f["hatch"] else 1) for f in features])),
        ("hatch_lines", ascii_json(hatch_lines)),
        ("meta", u1(list(json.dumps(meta, ensure_ascii=False).encode("utf-8")))),
    ]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/app/sample_sheet.ztd"
    record = {"source": "", "mode": "VN-2000 múi 3°", "province": "Hà Nội", "meridian": "105°00'",
              "swap_xy": False, "dx": 0.0, "dy": 0.0}
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for key, data in members(sample_features(), record):
            info = zipfile.ZipInfo(key + ".npy", date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


if __name__ == "__main__":
    main()
