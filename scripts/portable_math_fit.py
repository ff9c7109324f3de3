#!/usr/bin/env python3
"""Prints the constants of src/core/model/portable_math.cpp: the polynomial coefficients of the
sin, cos, tan and atan kernels, and the words of 2/pi for the large-argument reduction.

Each kernel is a polynomial in z = x^2 fitted by the Remez exchange to minimise the error that
reaches the function's result (the weight below), over the interval the kernel serves. The
coefficients are rounded to doubles one at a time, lowest degree first, and the remaining ones
refitted around each rounded one, so the rounding of the big early coefficients is absorbed by
the later ones. Needs mpmath (python3-mpmath); takes a minute or two.

    python3 scripts/portable_math_fit.py
"""
import mpmath as mp

mp.mp.dps = 45  # 150 bits, far beyond the 2^-60 the fits reach


def remez(g, w, b, fixed, nfree, iters=30, grid_size=3000):
    """Minimax of w(z) (sum c_k z^k - g(z)) over (0, b] with c_0 .. c_(len(fixed)-1) given.
    Returns (max weighted error, the free coefficients)."""
    k0 = len(fixed)
    n = nfree

    def resid(z):
        return g(z) - sum(mp.mpf(f) * z**k for k, f in enumerate(fixed))

    pts = [b * (1 - mp.cos(mp.pi * (i + mp.mpf(0.5)) / (n + 1))) / 2 for i in range(n + 1)]
    grid = [b * (1 - mp.cos(mp.pi * mp.mpf(i) / grid_size)) / 2 for i in range(1, grid_size + 1)]
    grid = [(z, resid(z), w(z)) for z in grid]
    best = None
    for _ in range(iters):
        a = mp.matrix(n + 1, n + 1)
        rhs = mp.matrix(n + 1, 1)
        for i, z in enumerate(pts):
            for j in range(n):
                a[i, j] = z**(k0 + j)
            a[i, n] = (-1)**i / w(z)
            rhs[i] = resid(z)
        sol = mp.lu_solve(a, rhs)
        c = [sol[j] for j in range(n)]
        level = abs(sol[n])
        err = [(z, wz * (sum(c[j] * z**(k0 + j) for j in range(n)) - r)) for z, r, wz in grid]
        # the local extrema, then one per run of equal sign, the largest
        ext = [err[i] for i in range(len(err))
               if (i == 0 or abs(err[i][1]) >= abs(err[i - 1][1]))
               and (i + 1 == len(err) or abs(err[i][1]) >= abs(err[i + 1][1]))]
        alt = []
        for z, e in ext:
            if alt and (alt[-1][1] > 0) == (e > 0):
                if abs(e) > abs(alt[-1][1]):
                    alt[-1] = (z, e)
            else:
                alt.append((z, e))
        while len(alt) > n + 1:
            alt.pop(0 if abs(alt[0][1]) < abs(alt[-1][1]) else -1)
        worst = max(abs(e) for _, e in err)
        if len(alt) == n + 1:
            pts = [z for z, _ in alt]
        if best is None or worst < best[0]:
            best = (worst, c)
        if abs(worst - level) / worst < 1e-6:
            break
    return best


def fit(name, g, w, b, degree):
    coeffs = []
    while len(coeffs) <= degree:
        _, c = remez(g, w, b, coeffs, degree + 1 - len(coeffs))
        coeffs.append(float(c[0]))
    worst = max(abs(w(z) * (sum(mp.mpf(f) * z**k for k, f in enumerate(coeffs)) - g(z)))
                for z in (b * mp.mpf(i) / 20000 for i in range(1, 20001)))
    print(f"{name}: weighted error 2^{float(mp.log(worst, 2)):.1f}")
    print("    " + ", ".join(c.hex() for c in coeffs))


def main():
    def root(z):
        return mp.sqrt(z)

    pio4 = mp.pi / 4
    # sin x = x + x^3 (S1 + S2 z + ... + S6 z^5) on |x| <= pi/4; relative error ~ z * error
    fit("sin S1..S6", lambda z: (mp.sin(root(z)) / root(z) - 1) / z, lambda z: z, pio4**2, 5)
    # cos x = 1 - z/2 + z^2 (C1 + ... + C6 z^5); cos >= 0.7 there, so the error is z^2 * error
    fit("cos C1..C6", lambda z: (mp.cos(root(z)) - 1 + z / 2) / z**2, lambda z: z**2, pio4**2, 5)
    # tan x = x + x^3 (T0 + T1 z + ... + T12 z^12) up to the fold at 0.6744
    fold = mp.mpf(float.fromhex("0x1.59428p-1"))
    fit("tan T0..T12", lambda z: (mp.tan(root(z)) / root(z) - 1) / z, lambda z: z, fold**2, 12)
    # atan t = t - t (A0 z + A1 z^2 + ... + A10 z^11) on |t| <= 7/16
    fit("atan AT0..AT10", lambda z: (1 - mp.atan(root(z)) / root(z)) / z, lambda z: z, (mp.mpf(7) / 16)**2, 10)

    mp.mp.dps = 500
    words = 40
    v = int(mp.floor(2 / mp.pi * mp.mpf(2)**(32 * words)))
    print("2/pi words:")
    print("    " + ", ".join("0x%08X" % ((v >> (32 * (words - 1 - i))) & 0xFFFFFFFF) for i in range(words)))


if __name__ == "__main__":
    main()
