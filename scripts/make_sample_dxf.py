#!/usr/bin/env python3
"""Writes assets/sample.dxf: a small land-use planning drawing of our own making.

Parcels on land-use layers with their labels inside, a road, a pond as a solid hatch, rice
fields as a pattern hatch with an island, a tree symbol block with an attribute, and a title
naming the commune and the province, in VN-2000 coordinates of Nghe An's 3-degree zone. The
texts are stored the way old Vietnamese drawings store them: TCVN3 bytes in an ANSI_1252 file,
the title in the capital-letter font's codes. Plain Python, no DXF library; deterministic.

    python3 scripts/make_sample_dxf.py [output]     (default: assets/sample.dxf)
"""
import os
import sys

# TCVN3 byte of each Vietnamese lowercase letter and of the seven capitals with a code.
_ROWS = {
    "a": (None, 181, 182, 183, 184, 185), "ă": (168, 187, 188, 189, 190, 198),
    "â": (169, 199, 200, 201, 202, 203), "e": (None, 204, 206, 207, 208, 209),
    "ê": (170, 210, 211, 212, 213, 214), "i": (None, 215, 216, 220, 221, 222),
    "o": (None, 223, 225, 226, 227, 228), "ô": (171, 229, 230, 231, 232, 233),
    "ơ": (172, 234, 235, 236, 237, 238), "u": (None, 239, 241, 242, 243, 244),
    "ư": (173, 245, 246, 247, 248, 249), "y": (None, 250, 251, 252, 253, 254),
}
_MARKS = ["", "\u0300", "\u0309", "\u0303", "\u0301", "\u0323"]
TCVN3 = {"đ": 174, "Ă": 161, "Â": 162, "Ê": 163, "Ô": 164, "Ơ": 165, "Ư": 166, "Đ": 167}
for base, codes in _ROWS.items():
    for mark, code in zip(_MARKS, codes):
        if code is not None:
            import unicodedata
            TCVN3[unicodedata.normalize("NFC", base + mark)] = code


def tcvn3(text, capital_font=False):
    """The bytes a TCVN3 font stores for text. A capital-letter font (.VnTimeH) stores the
    lowercase codes and draws them as capitals, so toned capitals go in as lowercase codes."""
    out = bytearray()
    for ch in text:
        if ord(ch) < 128:
            out.append(ord(ch))
        elif ch in TCVN3:
            out.append(TCVN3[ch])
        elif capital_font and ch.lower() in TCVN3:
            out.append(TCVN3[ch.lower()])
        else:
            raise ValueError("no TCVN3 code for %r" % ch)
    return bytes(out)


class Dxf:
    def __init__(self):
        self.out = bytearray()
        self.handle = 0x100

    def tag(self, code, value):
        if isinstance(value, float):
            value = repr(value)
        if isinstance(value, int):
            value = str(value)
        if isinstance(value, str):
            value = value.encode("ascii")
        self.out += b"%3d\r\n" % code + value + b"\r\n"

    def entity(self, kind, layer, *tags):
        self.tag(0, kind)
        self.tag(5, "%X" % self.handle)
        self.handle += 1
        self.tag(8, layer)
        for code, value in tags:
            self.tag(code, value)


LAYERS = [  # name, colour index, linetype
    ("0", 7, "CONTINUOUS"), ("RANH_THUA", 7, "CONTINUOUS"), ("ONT", 30, "CONTINUOUS"),
    ("LUC", 52, "CONTINUOUS"), ("CLN", 82, "CONTINUOUS"), ("DGT", 8, "CONTINUOUS"),
    ("SON", 150, "CONTINUOUS"), ("RANH_XA", 1, "DASHDOT"), ("NHAN", 7, "CONTINUOUS"),
    ("KY_HIEU", 3, "CONTINUOUS"), ("KHUNG", 7, "CONTINUOUS"),
]

X0, Y0 = 560000.0, 2070000.0  # VN-2000, Nghe An, 3-degree zone (meridian 104 deg 45')


def parcels():
    """A 4 x 3 grid of parcels, 60 m x 45 m, with a road between the second and third row."""
    uses = ["ONT", "LUC", "LUC", "CLN", "ONT", "ONT", "LUC", "CLN", "CLN", "ONT", "LUC", "ONT"]
    out = []
    n = 1
    for row in range(3):
        for col in range(4):
            x = X0 + col * 60.0
            y = Y0 + row * 45.0 + (12.0 if row == 2 else 0.0)
            # A slightly irregular quadrilateral, as surveyed parcels are.
            pts = [(x, y), (x + 60.0, y + 0.8 * (col % 2)), (x + 59.2, y + 45.0), (x + 0.6, y + 44.4)]
            out.append((n, uses[row * 4 + col], pts))
            n += 1
    return out


def area(pts):
    s = 0.0
    for i in range(len(pts)):
        x1, y1 = pts[i]
        x2, y2 = pts[(i + 1) % len(pts)]
        s += x1 * y2 - x2 * y1
    return abs(s) / 2.0


def build():
    d = Dxf()
    d.tag(0, "SECTION"); d.tag(2, "HEADER")
    d.tag(9, "$ACADVER"); d.tag(1, "AC1015")
    d.tag(9, "$DWGCODEPAGE"); d.tag(3, "ANSI_1252")
    d.tag(9, "$INSUNITS"); d.tag(70, 6)
    d.tag(9, "$LTSCALE"); d.tag(40, 1.0)
    d.tag(0, "ENDSEC")
    d.tag(0, "SECTION"); d.tag(2, "TABLES")
    d.tag(0, "TABLE"); d.tag(2, "LTYPE"); d.tag(70, 2)
    for name, pattern in [("CONTINUOUS", []), ("DASHDOT", [6.0, -1.5, 0.0, -1.5])]:
        d.tag(0, "LTYPE"); d.tag(2, name); d.tag(70, 0); d.tag(3, ""); d.tag(72, 65)
        d.tag(73, len(pattern)); d.tag(40, float(sum(abs(v) for v in pattern)))
        for v in pattern:
            d.tag(49, float(v))
    d.tag(0, "ENDTAB")
    d.tag(0, "TABLE"); d.tag(2, "LAYER"); d.tag(70, len(LAYERS))
    for name, colour, lt in LAYERS:
        d.tag(0, "LAYER"); d.tag(2, name); d.tag(70, 0); d.tag(62, colour); d.tag(6, lt)
    d.tag(0, "ENDTAB")
    d.tag(0, "ENDSEC")

    # A tree symbol: a circle crown and a trunk, on layer 0 so that it takes the layer of
    # each reference, and an attribute definition for the tree's kind.
    d.tag(0, "SECTION"); d.tag(2, "BLOCKS")
    d.entity("BLOCK", "0", (2, "CAY_XANH"), (70, 2), (10, 0.0), (20, 0.0), (30, 0.0), (3, "CAY_XANH"))
    d.entity("CIRCLE", "0", (10, 0.0), (20, 1.5), (30, 0.0), (40, 1.2))
    d.entity("LINE", "0", (10, 0.0), (20, 0.0), (30, 0.0), (11, 0.0), (21, 0.3), (31, 0.0))
    d.entity("ATTDEF", "0", (10, 1.5), (20, 0.0), (30, 0.0), (40, 1.0), (1, ""), (3, "Loai cay"), (2, "LOAI"),
             (70, 0))
    d.tag(0, "ENDBLK"); d.tag(5, "%X" % d.handle); d.handle += 1; d.tag(8, "0")
    d.tag(0, "ENDSEC")

    d.tag(0, "SECTION"); d.tag(2, "ENTITIES")
    for n, use, pts in parcels():
        tags = [(90, len(pts)), (70, 1)]
        for x, y in pts:
            tags += [(10, x), (20, y)]
        d.entity("LWPOLYLINE", "RANH_THUA", *tags)
        cx = sum(p[0] for p in pts) / len(pts)
        cy = sum(p[1] for p in pts) / len(pts)
        d.entity("TEXT", "NHAN", (10, cx), (20, cy + 2.0), (30, 0.0), (40, 3.0), (1, str(n)), (72, 1),
                 (11, cx), (21, cy + 2.0), (31, 0.0))
        d.entity("TEXT", "NHAN", (10, cx), (20, cy - 3.0), (30, 0.0), (40, 2.5),
                 (1, "%s  %.1f m2" % (use, area(pts))), (72, 1), (11, cx), (21, cy - 3.0), (31, 0.0))
        if use == "LUC":
            # Rice field: a pattern hatch of 45-degree lines 2 m apart.
            tags = [(10, 0.0), (20, 0.0), (30, 0.0), (210, 0.0), (220, 0.0), (230, 1.0), (2, "ANSI31"),
                    (70, 0), (71, 0), (91, 1), (92, 3), (72, 0), (73, 1), (93, len(pts))]
            for x, y in pts:
                tags += [(10, x), (20, y)]
            tags += [(97, 0), (75, 0), (76, 1), (52, 0.0), (41, 1.0), (77, 0), (78, 1), (53, 45.0),
                     (43, X0), (44, Y0), (45, -1.414213562373095), (46, 1.414213562373095), (79, 0), (98, 0)]
            d.entity("HATCH", "LUC", *tags)
    # The road between the rows, dashed commune boundary around everything.
    road = [(X0 - 5.0, Y0 + 90.0), (X0 + 245.0, Y0 + 90.0), (X0 + 245.0, Y0 + 102.0), (X0 - 5.0, Y0 + 102.0)]
    tags = [(90, 4), (70, 1)]
    for x, y in road:
        tags += [(10, x), (20, y)]
    d.entity("LWPOLYLINE", "DGT", *tags)
    d.entity("TEXT", "NHAN", (10, X0 + 120.0), (20, Y0 + 96.0), (30, 0.0), (40, 3.0),
             (1, tcvn3("Đường liên xã")), (72, 1), (73, 2), (11, X0 + 120.0), (21, Y0 + 96.0), (31, 0.0))
    # A pond: a solid hatch with an island, and its outline with a bulge.
    pond = [(X0 + 260.0, Y0 + 10.0), (X0 + 300.0, Y0 + 10.0), (X0 + 300.0, Y0 + 60.0), (X0 + 260.0, Y0 + 60.0)]
    island = [(X0 + 275.0, Y0 + 30.0), (X0 + 285.0, Y0 + 30.0), (X0 + 285.0, Y0 + 40.0), (X0 + 275.0, Y0 + 40.0)]
    tags = [(10, 0.0), (20, 0.0), (30, 0.0), (210, 0.0), (220, 0.0), (230, 1.0), (2, "SOLID"), (70, 1), (71, 0),
            (91, 2)]
    for k, loop in enumerate([pond, island]):
        tags += [(92, 3 if k == 0 else 2), (72, 0), (73, 1), (93, len(loop))]
        for x, y in loop:
            tags += [(10, x), (20, y)]
        tags += [(97, 0)]
    tags += [(75, 0), (76, 1), (98, 0)]
    d.entity("HATCH", "SON", *tags)
    d.entity("LWPOLYLINE", "SON", (90, 4), (70, 1), *[t for x, y in pond for t in ((10, x), (20, y))])
    d.entity("TEXT", "NHAN", (10, X0 + 280.0), (20, Y0 + 64.0), (30, 0.0), (40, 3.0),
             (1, tcvn3("Ao cá")), (72, 1), (11, X0 + 280.0), (21, Y0 + 64.0), (31, 0.0))
    # Trees along the road, each with its kind as a visible attribute.
    for i in range(6):
        x = X0 + 10.0 + i * 40.0
        y = Y0 + 105.0
        d.entity("INSERT", "KY_HIEU", (66, 1), (2, "CAY_XANH"), (10, x), (20, y), (30, 0.0), (41, 1.5),
                 (42, 1.5), (43, 1.5))
        d.entity("ATTRIB", "KY_HIEU", (10, x + 2.0), (20, y), (30, 0.0), (40, 1.2),
                 (1, tcvn3("Bạch đàn" if i % 2 else "Keo lá tràm")), (2, "LOAI"), (70, 0))
        d.entity("SEQEND", "KY_HIEU")
    # Commune boundary.
    b = [(X0 - 15.0, Y0 - 15.0), (X0 + 315.0, Y0 - 15.0), (X0 + 315.0, Y0 + 165.0), (X0 - 15.0, Y0 + 165.0)]
    d.entity("LWPOLYLINE", "RANH_XA", (90, 4), (70, 1), *[t for x, y in b for t in ((10, x), (20, y))])
    # Title, drawn in a capital-letter TCVN3 font.
    d.entity("TEXT", "KHUNG", (10, X0 + 150.0), (20, Y0 + 180.0), (30, 0.0), (40, 6.0),
             (1, tcvn3("BẢN ĐỒ QUY HOẠCH SỬ DỤNG ĐẤT", capital_font=True)), (72, 1), (11, X0 + 150.0),
             (21, Y0 + 180.0), (31, 0.0))
    d.entity("TEXT", "KHUNG", (10, X0 + 150.0), (20, Y0 + 171.0), (30, 0.0), (40, 4.0),
             (1, tcvn3("XÃ NGHI TRƯỜNG - HUYỆN NGHI LỘC - TỈNH NGHỆ AN", capital_font=True)), (72, 1),
             (11, X0 + 150.0), (21, Y0 + 171.0), (31, 0.0))
    d.entity("MTEXT", "KHUNG", (10, X0 + 260.0), (20, Y0 - 20.0), (30, 0.0), (40, 2.5), (71, 1),
             (1, tcvn3("Hệ tọa độ VN-2000\\Pkinh tuyến trục 104%%d45', múi 3%%d")))
    d.tag(0, "ENDSEC")
    d.tag(0, "EOF")
    return bytes(d.out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "sample.dxf")
    data = build()
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
