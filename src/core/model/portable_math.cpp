#include "core/model/portable_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

// This file, like the whole engine, is built with floating-point contraction off (dovivi_strict_fp
// in the top CMakeLists.txt): a fused multiply-add rounds once where the code below relies on two
// roundings, and a compiler that fuses on one system and not on the other would undo the point
// of the module.
//
// The methods are those of Sun's freely distributable libm (fdlibm): Cody-Waite reduction by
// pi/2 with pi/2 in three 33-bit pieces, polynomial kernels on [-pi/4, pi/4] for a value carried
// as head + tail, the arc tangent split at 7/16, 11/16, 19/16 and 39/16 about tabulated
// atan(0.5), atan(1), atan(1.5) and pi/2, and hypot with exact partial products. The polynomial
// coefficients are our own minimax fits (scripts/portable_math_fit.py, 150-bit arithmetic), each
// coefficient rounded to a double in turn and the rest refitted around it; the weighted error
// that reaches the result is below 2^-57 of it for sin, tan and atan and far below for cos. The
// constants derived from pi and atan are written in hexadecimal, so no decimal conversion stands
// between them and their bits.

namespace dovivi::pmath {

namespace {

using Bits = std::uint64_t;

constexpr double INF = std::numeric_limits<double>::infinity();

// The biased exponent field of |v| (0 for zero and subnormals, 2047 for inf and NaN).
int exponent_of(double v) {
    return static_cast<int>((std::bit_cast<Bits>(v) >> 52) & 0x7FF);
}

bool sign_of(double v) {
    return (std::bit_cast<Bits>(v) >> 63) != 0;
}

// v with the low 32 bits of its significand cleared: 21 significant bits, so that the product
// of two such values is exact in a double.
double high_part(double v) {
    return std::bit_cast<double>(std::bit_cast<Bits>(v) & 0xFFFFFFFF00000000ULL);
}

// 2/pi, and pi/2 as P1 + P2 + P3 + P3T where P1, P2 and P3 hold 33 bits each: n * P1 is exact
// for n below 2^20, which bounds the reduction to |x| <= 2^19 pi/2. P1T = pi/2 - P1 and
// P2T = pi/2 - P1 - P2, rounded, are the tails used when the next piece is not needed.
constexpr double INV_PIO2 = 0x1.45f306dc9c883p-1;
constexpr double P1 = 0x1.921fb544p+0;
constexpr double P1T = 0x1.0b4611a626331p-34;
constexpr double P2 = 0x1.0b4611a6p-34;
constexpr double P2T = 0x1.3198a2e037073p-69;
constexpr double P3 = 0x1.3198a2ep-69;
constexpr double P3T = 0x1.b839a252049c1p-104;
constexpr double REDUCE_LIMIT = 0x1.921fbp+19;

// pi/4, pi/2 and pi rounded, and what the rounding left out.
constexpr double PIO4 = 0x1.921fb54442d18p-1;
constexpr double PIO4_LO = 0x1.1a62633145c07p-55;
constexpr double PIO2 = 0x1.921fb54442d18p+0;
constexpr double PI = 0x1.921fb54442d18p+1;
constexpr double PI_LO = 0x1.1a62633145c07p-53;

struct Reduced {
    int quadrant;   // n mod 4
    double hi, lo;  // x - n pi/2 = hi + lo, |hi| <= about pi/4
};

// x - n pi/2 for the n nearest x / (pi/2), for |x| <= REDUCE_LIMIT. Near a multiple of pi/2 the
// first difference cancels; each further piece of pi/2 is brought in only when the head lost
// more bits than the pieces so far can make up for (16 bits after the first, 49 after the
// second), which leaves the result good to about 150 bits of pi/2, enough for every double in range.
Reduced reduce_medium(double x) {
    // Adding and taking away 1.5 * 2^52 rounds to the nearest integer (ties to even) in plain
    // arithmetic, without a library call; |x| / (pi/2) is far below 2^51 here.
    constexpr double ROUNDER = 0x1.8p52;
    const double fn = (x * INV_PIO2 + ROUNDER) - ROUNDER;
    const int n = static_cast<int>(fn);
    const int ex = exponent_of(x);
    double r = x - fn * P1;  // exact
    double w = fn * P1T;
    double hi = r - w;
    if (ex - exponent_of(hi) > 16) {
        double t = r;
        w = fn * P2;
        r = t - w;
        w = fn * P2T - ((t - r) - w);
        hi = r - w;
        if (ex - exponent_of(hi) > 49) {
            t = r;
            w = fn * P3;
            r = t - w;
            w = fn * P3T - ((t - r) - w);
            hi = r - w;
        }
    }
    // Two's complement keeps n & 3 the quadrant for negative n too.
    return {n & 3, hi, (r - hi) - w};
}

// sin(x + y) for |x + y| <= about pi/4 and |y| below half an ulp of x.
// sin(x) = x + S1 x^3 + ... + S6 x^13; the tail enters through cos(x) ~ 1 - x^2 / 2.
double sin_kernel(double x, double y) {
    constexpr double S1 = -0x1.5555555555549p-3;
    constexpr double S2 = 0x1.111111110f8a6p-7;
    constexpr double S3 = -0x1.a01a019c1619dp-13;
    constexpr double S4 = 0x1.71de357b1bddfp-19;
    constexpr double S5 = -0x1.ae5e689eef1e1p-26;
    constexpr double S6 = 0x1.5d93a46c210c8p-33;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    if (y == 0.0) return x + v * (S1 + z * r);
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) on the same domain. 1 - x^2/2 is formed so that its rounding error is recovered
// and added back with the rest: for |x| near pi/4 that subtraction alone would cost an ulp.
double cos_kernel(double x, double y) {
    constexpr double C1 = 0x1.555555555554cp-5;
    constexpr double C2 = -0x1.6c16c16c1521fp-10;
    constexpr double C3 = 0x1.a01a019cbf629p-16;
    constexpr double C4 = -0x1.27e4f812b6692p-22;
    constexpr double C5 = 0x1.1ee9f1528c4e8p-29;
    constexpr double C6 = -0x1.8fb130f8a57d5p-37;
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// tan(x + y), or -1 / tan(x + y) when `cotangent`, on the same domain. Above 0.6744 the
// polynomial converges slowly, so it is evaluated at pi/4 - |x| and the result recovered from
// tan(pi/4 - t) = (1 - tan t) / (1 + tan t). The cotangent's division is done in two halves so
// that the quotient's rounding error is not doubled.
double tan_kernel(double x, double y, bool cotangent) {
    constexpr double T[] = {0x1.5555555555564p-2,  0x1.111111110fd7ap-3,  0x1.ba1ba1bb40346p-5,  0x1.664f483e0c153p-6,
                            0x1.226e3eded95aap-7,  0x1.d6d2219f2ce9ap-9,  0x1.7dbd1faf4fb82p-10, 0x1.3448820961d98p-11,
                            0x1.028eada65845bp-12, 0x1.46e3985e4e877p-14, 0x1.2ce0a1bca2470p-14, -0x1.3bacdb361463dp-16,
                            0x1.b42657ffe2856p-16};
    const bool negative = sign_of(x);
    const double ax = std::fabs(x);
    const bool folded = ax >= 0x1.59428p-1;
    if (ax < 0x1p-28 && !cotangent) return x;  // tan x = x + x^3/3 rounds to x
    if (folded) {
        if (negative) {
            x = -x;
            y = -y;
        }
        x = (PIO4 - x) + (PIO4_LO - y);
        y = 0.0;
    }
    double z = x * x;
    double w = z * z;
    // The odd and even coefficients as two polynomials in x^4, so each chain is half as long.
    double r = T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * (T[9] + w * T[11]))));
    double v = z * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * (T[10] + w * T[12])))));
    const double s = z * x;
    r = y + z * (s * (r + v) + y);
    r += T[0] * s;
    w = x + r;  // tan(x + y) = x + r, r the small remainder
    if (folded) {
        v = cotangent ? -1.0 : 1.0;
        const double t = v - 2.0 * (x - (w * w / (w + v) - r));
        return negative ? -t : t;
    }
    if (!cotangent) return w;
    // -1 / (x + r): w's high part zh and the quotient's high part th give 1 + th zh exactly,
    // and the correction carries what w and the quotient dropped.
    const double zh = high_part(w);
    v = r - (zh - x);
    const double a = -1.0 / w;
    const double th = high_part(a);
    const double e = 1.0 + th * zh;
    return th + a * (e + th * v);
}

// a * b = hi + lo, with lo exact to about 2^-104 of the product: the factors split at 26 bits
// (the low part unsigned, so at most 27 bits), which keeps all partial products but the two
// low parts' exact. Masking rather than Veltkamp's multiply by 2^27 + 1 cannot overflow.
struct Sum {
    double hi, lo;
};

Sum exact_product(double a, double b) {
    constexpr Bits MASK = 0xFFFFFFFFF8000000ULL;
    const double ah = std::bit_cast<double>(std::bit_cast<Bits>(a) & MASK);
    const double bh = std::bit_cast<double>(std::bit_cast<Bits>(b) & MASK);
    const double al = a - ah;
    const double bl = b - bh;
    const double p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

// 2/pi in 32-bit words after the binary point (1,280 bits), enough for the largest double.
constexpr std::uint32_t TWO_OVER_PI[] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};

// pi/2 - PIO2, what the rounded pi/2 leaves out.
constexpr double PIO2_LO = 0x1.1a62633145c07p-54;

// The same reduction for |x| > REDUCE_LIMIT (finite), in integer arithmetic, so that huge angles
// from a damaged drawing give the same bits everywhere too. |x| = m 2^e with m a 53-bit integer;
// x 2/pi mod 4 needs only the 256 bits of 2/pi from where m 2^e times them stops being a
// multiple of 4. What the later bits add is below 2^53 units of the product's last bit, which
// leaves at least 170 good bits after the point: doubles come no closer to a multiple of pi/2
// than about 2^-62 of it, so the head and tail below are good to over 100 bits.
Reduced reduce_large(double x) {
    constexpr int WORDS = 8;
    const Bits bits = std::bit_cast<Bits>(x);
    const int e = exponent_of(x) - 1075;
    const Bits m = (bits & 0xFFFFFFFFFFFFFULL) | (Bits(1) << 52);
    // Word j weighs 2^(-32(j + 1)); with m 2^e it gives a multiple of 4 while e - 32(j + 1) >= 2.
    const int j0 = e < 2 ? 0 : (e - 2) / 32;
    // m times words j0 .. j0 + 7 as 32-bit limbs, least significant first.
    std::uint64_t limb[WORDS + 2] = {};
    const std::uint64_t m_lo = m & 0xFFFFFFFFU, m_hi = m >> 32;
    for (int k = 0; k < WORDS; ++k) {
        const std::uint64_t w = TWO_OVER_PI[j0 + k];
        const int at = WORDS - 1 - k;
        const std::uint64_t lo = m_lo * w, hi = m_hi * w;
        limb[at] += lo & 0xFFFFFFFFU;
        limb[at + 1] += (lo >> 32) + (hi & 0xFFFFFFFFU);
        limb[at + 2] += hi >> 32;
    }
    for (int i = 0; i + 1 < WORDS + 2; ++i) {
        limb[i + 1] += limb[i] >> 32;
        limb[i] &= 0xFFFFFFFFU;
    }
    // The product's binary point sits `point` bits up: bits at and above it are the integer part.
    const int point = 32 * (j0 + WORDS) - e;
    auto bit = [&limb](int b) { return (limb[b / 32] >> (b % 32)) & 1; };
    auto window = [&bit](int from) {  // the 64 bits from bit `from` upward
        std::uint64_t v = 0;
        for (int b = from + 63; b >= from; --b) v = (v << 1) | bit(b);
        return v;
    };
    int n = static_cast<int>(bit(point) | (bit(point + 1) << 1));
    std::uint64_t f_hi = window(point - 64), f_lo = window(point - 128);
    // Past one half the nearest multiple is the next one, and the remainder is negative.
    const bool negative = (f_hi >> 63) != 0;
    if (negative) {
        ++n;
        f_lo = ~f_lo + 1;
        f_hi = ~f_hi + (f_lo == 0 ? 1 : 0);
    }
    // Normalise the 128-bit fraction so its top bit is set; `shift` counts what was moved.
    int shift = 0;
    if (f_hi == 0) {
        f_hi = f_lo;
        f_lo = 0;
        shift = 64;
    }
    if (f_hi == 0) return {n & 3, 0.0, 0.0};  // no double is this close to a multiple of pi/2
    const int lz = std::countl_zero(f_hi);
    if (lz > 0) {
        f_hi = (f_hi << lz) | (f_lo >> (64 - lz));
        f_lo <<= lz;
        shift += lz;
    }
    // Its top 53 bits and the next 43, each exact in a double.
    const double head = std::ldexp(static_cast<double>(f_hi >> 11), -53 - shift);
    const double tail = std::ldexp(static_cast<double>(((f_hi & 0x7FF) << 32) | (f_lo >> 32)), -96 - shift);
    // Times pi/2, carried as head + tail.
    const Sum p = exact_product(head, PIO2);
    double lo = p.lo + (head * PIO2_LO + tail * PIO2);
    double hi = p.hi + lo;
    lo -= hi - p.hi;
    if (negative) {
        hi = -hi;
        lo = -lo;
    }
    if (sign_of(x)) {
        hi = -hi;
        lo = -lo;
        n = -n;
    }
    return {n & 3, hi, lo};
}

Reduced reduce(double x) {
    return std::fabs(x) <= REDUCE_LIMIT ? reduce_medium(x) : reduce_large(x);
}

// atan(0.5), atan(1), atan(1.5) and pi/2 rounded, and their rounding errors.
constexpr double ATAN_HI[] = {0x1.dac670561bb4fp-2, 0x1.921fb54442d18p-1, 0x1.f730bd281f69bp-1, 0x1.921fb54442d18p+0};
constexpr double ATAN_LO[] = {0x1.a2b7f222f65e2p-56, 0x1.1a62633145c07p-55, 0x1.007887af0cbbdp-56,
                              0x1.1a62633145c07p-54};

// atan(x + tail) for x >= 0 (not NaN) and |tail| at most an ulp or so of x. The tail is what
// a quotient or a square root left over; it enters as tail / (1 + x^2) beside the tabulated
// low parts, so with tail 0 the result is atan(x) as if it were not there. The result comes as
// head + the rounding error of its last sum, for pi - atan to use.
Sum atan_kernel(double x, double tail) {
    constexpr double AT[] = {0x1.555555555550dp-2, -0x1.999999998ebc4p-3, 0x1.24924920083fap-3, -0x1.c71c6fe231270p-4,
                             0x1.745cdc54b879fp-4, -0x1.3b0f2af6853f4p-4, 0x1.10d66a03a3ccfp-4, -0x1.dde2d4a1945f7p-5,
                             0x1.97b4afcf51a93p-5, -0x1.2b443ca1d2b00p-5, 0x1.0ad3a1358e0a8p-6};
    // Past 2^66 atan differs from pi/2 by less than half an ulp.
    if (x >= 0x1p66) return {ATAN_HI[3], ATAN_LO[3]};
    if (x < 0x1p-27) return {x + tail, 0.0};  // atan x = x - x^3/3 rounds to x
    const double delta = tail == 0.0 ? 0.0 : tail / (1.0 + x * x);
    int id = -1;
    double t = x;
    if (x < 0.4375) {
        // the polynomial alone
    } else if (x < 0.6875) {
        id = 0;  // atan x = atan(1/2) + atan((2x - 1) / (2 + x))
        t = (2.0 * x - 1.0) / (2.0 + x);
    } else if (x < 1.1875) {
        id = 1;  // atan x = pi/4 + atan((x - 1) / (x + 1))
        t = (x - 1.0) / (x + 1.0);
    } else if (x < 2.4375) {
        id = 2;  // atan x = atan(3/2) + atan((x - 3/2) / (1 + 3x/2))
        t = (x - 1.5) / (1.0 + 1.5 * x);
    } else {
        id = 3;  // atan x = pi/2 - atan(1/x)
        t = -1.0 / x;
    }
    const double z = t * t;
    const double w = z * z;
    // Odd and even coefficients as two polynomials in t^4, as in the tan kernel.
    const double s1 = z * (AT[0] + w * (AT[2] + w * (AT[4] + w * (AT[6] + w * (AT[8] + w * AT[10])))));
    const double s2 = w * (AT[1] + w * (AT[3] + w * (AT[5] + w * (AT[7] + w * AT[9]))));
    // The last sum's larger term comes first (|t| above the series' remainder, the table above
    // |t|), so its rounding error is exactly what the second line recovers.
    const double a = id < 0 ? t : ATAN_HI[id];
    const double b = id < 0 ? -(t * (s1 + s2) - delta) : -((t * (s1 + s2) - (ATAN_LO[id] + delta)) - t);
    const double hi = a + b;
    return {hi, b - (hi - a)};
}

// atan2(y + y_tail, x) for finite, nonzero y and x. The quotient's rounding error, recovered
// from an exact product, travels into the arc tangent as its tail: without it the division
// alone costs half an ulp before the arc tangent adds its own.
double atan2_finite(double y, double y_tail, double x) {
    const bool y_neg = sign_of(y);
    const bool x_neg = sign_of(x);
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double ay_tail = y_neg ? -y_tail : y_tail;
    // |y / x| by exponents: past 2^60 the angle is pi/2 to the last bit whatever x's sign;
    // below 2^-60 on the left half-plane it is pi.
    const int k = exponent_of(ay) - exponent_of(ax);
    if (k > 60) {
        const double z = PIO2 + 0.5 * PI_LO;
        return y_neg ? -z : z;
    }
    Sum z{0.0, 0.0};
    if (!x_neg || k >= -60) {
        const double q = ay / ax;
        const Sum qx = exact_product(q, ax);
        z = atan_kernel(q, (((ay - qx.hi) - qx.lo) + ay_tail) / ax);
    }
    if (!x_neg) return y_neg ? -z.hi : z.hi;
    // pi - z with pi as PI + PI_LO and z as head + tail: where the result falls below 2, z's
    // own rounding would otherwise count in full on top of the result's.
    const double d = PI - z.hi;
    const double r = d + (((PI - d) - z.hi) + (PI_LO - z.lo));
    return y_neg ? -r : r;
}

}  // namespace

double sin(double x) {
    const double ax = std::fabs(x);
    if (ax <= PIO4) {
        if (ax < 0x1p-26) return x;  // sin x = x - x^3/6 rounds to x
        return sin_kernel(x, 0.0);
    }
    if (!std::isfinite(x)) return x - x;  // NaN for inf, NaN stays NaN
    const Reduced r = reduce(x);
    switch (r.quadrant) {
        case 0:
            return sin_kernel(r.hi, r.lo);
        case 1:
            return cos_kernel(r.hi, r.lo);
        case 2:
            return -sin_kernel(r.hi, r.lo);
        default:
            return -cos_kernel(r.hi, r.lo);
    }
}

double cos(double x) {
    const double ax = std::fabs(x);
    if (ax <= PIO4) {
        if (ax < 0x1p-27) return 1.0;  // cos x = 1 - x^2/2 rounds to 1
        return cos_kernel(x, 0.0);
    }
    if (!std::isfinite(x)) return x - x;
    const Reduced r = reduce(x);
    switch (r.quadrant) {
        case 0:
            return cos_kernel(r.hi, r.lo);
        case 1:
            return -sin_kernel(r.hi, r.lo);
        case 2:
            return -cos_kernel(r.hi, r.lo);
        default:
            return sin_kernel(r.hi, r.lo);
    }
}

SinCos sin_cos(double x) {
    const double ax = std::fabs(x);
    if (ax <= PIO4) return {ax < 0x1p-26 ? x : sin_kernel(x, 0.0), ax < 0x1p-27 ? 1.0 : cos_kernel(x, 0.0)};
    if (!std::isfinite(x)) return {x - x, x - x};
    const Reduced r = reduce(x);
    const double s = sin_kernel(r.hi, r.lo);
    const double c = cos_kernel(r.hi, r.lo);
    switch (r.quadrant) {
        case 0:
            return {s, c};
        case 1:
            return {c, -s};
        case 2:
            return {-s, -c};
        default:
            return {-c, s};
    }
}

double tan(double x) {
    const double ax = std::fabs(x);
    if (ax <= PIO4) return tan_kernel(x, 0.0, false);
    if (!std::isfinite(x)) return x - x;
    const Reduced r = reduce(x);
    // tan(t + pi/2) = -1 / tan(t), and tan has period pi.
    return tan_kernel(r.hi, r.lo, (r.quadrant & 1) != 0);
}

double atan(double x) {
    if (x != x) return x + x;
    const double r = atan_kernel(std::fabs(x), 0.0).hi;
    return sign_of(x) ? -r : r;
}

double atan2(double y, double x) {
    if (x != x || y != y) return x + y;
    const bool y_neg = sign_of(y);
    const bool x_neg = sign_of(x);
    if (y == 0.0) {
        if (!x_neg) return y;  // atan2(±0, +x) = ±0
        return y_neg ? -PI : PI;
    }
    if (x == 0.0) return y_neg ? -PIO2 : PIO2;
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    if (ax == INF) {
        if (ay == INF) {
            const double a = x_neg ? 3.0 * PIO4 : PIO4;
            return y_neg ? -a : a;
        }
        if (!x_neg) return y_neg ? -0.0 : 0.0;
        return y_neg ? -PI : PI;
    }
    if (ay == INF) return y_neg ? -PIO2 : PIO2;
    return atan2_finite(y, 0.0, x);
}

double acos(double x) {
    // NaN for NaN and outside [-1, 1]: 0/0 rather than a library call.
    if (!(std::fabs(x) <= 1.0)) return (x - x) / (x - x);
    if (x == 1.0) return 0.0;
    if (x == -1.0) return PI;
    // acos x = atan2(sqrt((1 - x)(1 + x)), x), with the product and its square root carried to
    // about twice a double's precision: near ±1 the root is small and every rounding in it
    // would show in the angle, and the two steps together would cost up to two ulps.
    // 1 - x and 1 + x first, each with its rounding error (exact, since |x| <= 1).
    const double a = 1.0 - x;
    const double a_err = (1.0 - a) - x;
    const double b = 1.0 + x;
    const double b_err = (1.0 - b) + x;
    const Sum ab = exact_product(a, b);
    const double d = ab.hi;
    const double d_tail = ab.lo + (a * b_err + b * a_err);
    // sqrt(d + d_tail) = s + (d - s^2 + d_tail) / 2s; d - s^2 is exact by Sterbenz's lemma.
    const double s = std::sqrt(d);
    const Sum ss = exact_product(s, s);
    const double s_tail = (((d - ss.hi) - ss.lo) + d_tail) / (2.0 * s);
    return atan2_finite(s, s_tail, x);
}

double hypot(double x, double y) {
    double a = std::fabs(x);
    double b = std::fabs(y);
    if (!std::isfinite(a) || !std::isfinite(b)) {
        if (a == INF || b == INF) return INF;  // even beside a NaN, as C has it
        return a + b;
    }
    if (a < b) std::swap(a, b);
    if (b == 0.0) return a;
    // b below 2^-60 a changes nothing after rounding.
    if (exponent_of(a) - exponent_of(b) > 60) return a + b;
    // Bring both near 1 so that the squares neither overflow nor underflow; powers of two keep
    // the scaling exact.
    double scale = 1.0;
    if (a > 0x1p500) {
        a *= 0x1p-600;
        b *= 0x1p-600;
        scale = 0x1p600;
    } else if (b < 0x1p-500) {
        if (b < 0x1p-1022) {  // subnormal: 2^600 would not bring it far enough
            a *= 0x1p1022;
            b *= 0x1p1022;
            scale = 0x1p-1022;
        } else {
            a *= 0x1p600;
            b *= 0x1p600;
            scale = 0x1p-600;
        }
    }
    // a^2 + b^2 from products that are exact (21-bit high parts) and small corrections, so the
    // sum reaching the square root carries nearly twice a double's precision where it matters.
    const double w = a - b;
    double r;
    if (w > b) {
        // a^2 = a1^2 + a2 (a + a1) with a = a1 + a2.
        const double a1 = high_part(a);
        const double a2 = a - a1;
        r = std::sqrt(a1 * a1 - (b * (-b) - a2 * (a + a1)));
    } else {
        // a^2 + b^2 = (a - b)^2 + 2ab, 2ab split as (t1 + t2)(b1 + b2) with t1 + t2 = 2a.
        const double a2x = a + a;
        const double b1 = high_part(b);
        const double b2 = b - b1;
        const double t1 = high_part(a2x);
        const double t2 = a2x - t1;
        r = std::sqrt(t1 * b1 - (w * (-w) - (t1 * b2 + t2 * b)));
    }
    return r * scale;
}

}  // namespace dovivi::pmath
