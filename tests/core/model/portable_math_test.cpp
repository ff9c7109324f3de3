#include "core/model/portable_math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

namespace dovivi {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = std::numbers::pi;
constexpr double DENORM_MIN = std::numeric_limits<double>::denorm_min();
// The largest |x| sin, cos and tan reduce in floating point; beyond it the reduction is done in
// integer arithmetic against 1,280 bits of 2/pi.
constexpr double REDUCE_LIMIT = 0x1.921fbp+19;

// Units in the last place between a and b: their distance in the ordered sequence of doubles
// (+0 and -0 are the same point). NaN against NaN is 0, NaN against a number is "infinitely"
// far.
std::uint64_t ulps(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    auto ordered = [](double v) {
        const auto bits = std::bit_cast<std::int64_t>(v);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d);
}

std::string hex(double v) {
    std::ostringstream s;
    s << std::hexfloat << v;
    return s.str();
}

struct Fn {
    const char* name;
    double (*ours)(double, double);  // unary functions ignore the second argument
    double (*libc)(double, double);
};

const Fn SIN{"sin", [](double x, double) { return pmath::sin(x); }, [](double x, double) { return std::sin(x); }};
const Fn COS{"cos", [](double x, double) { return pmath::cos(x); }, [](double x, double) { return std::cos(x); }};
const Fn TAN{"tan", [](double x, double) { return pmath::tan(x); }, [](double x, double) { return std::tan(x); }};
const Fn ATAN{"atan", [](double x, double) { return pmath::atan(x); }, [](double x, double) { return std::atan(x); }};
const Fn ACOS{"acos", [](double x, double) { return pmath::acos(x); }, [](double x, double) { return std::acos(x); }};
const Fn ATAN2{"atan2", [](double y, double x) { return pmath::atan2(y, x); },
               [](double y, double x) { return std::atan2(y, x); }};
const Fn HYPOT{"hypot", [](double x, double y) { return pmath::hypot(x, y); },
               [](double x, double y) { return std::hypot(x, y); }};

// The C standard's answers for zeros, infinities and NaN (C17 Annex F), which both systems
// give: exact, sign of zero included.
TEST(PortableMath, ZerosInfinitiesAndNanGiveTheAnswersOfC) {
    struct Case {
        const Fn& fn;
        double a, b, want;
    };
    const Case cases[] = {
        {SIN, 0.0, 0, 0.0},
        {SIN, -0.0, 0, -0.0},
        {SIN, INF, 0, NaN},
        {SIN, -INF, 0, NaN},
        {SIN, NaN, 0, NaN},
        {COS, 0.0, 0, 1.0},
        {COS, -0.0, 0, 1.0},
        {COS, INF, 0, NaN},
        {COS, NaN, 0, NaN},
        {TAN, -0.0, 0, -0.0},
        {TAN, -INF, 0, NaN},
        {TAN, NaN, 0, NaN},
        {ATAN, -0.0, 0, -0.0},
        {ATAN, INF, 0, PI / 2},
        {ATAN, -INF, 0, -PI / 2},
        {ATAN, NaN, 0, NaN},
        {ACOS, 1.0, 0, 0.0},
        {ACOS, -1.0, 0, PI},
        {ACOS, 0.0, 0, PI / 2},
        {ACOS, 1.0000000000000002, 0, NaN},
        {ACOS, -INF, 0, NaN},
        {ACOS, NaN, 0, NaN},
        {ATAN2, 0.0, 0.0, 0.0},
        {ATAN2, -0.0, 0.0, -0.0},
        {ATAN2, 0.0, -0.0, PI},
        {ATAN2, -0.0, -0.0, -PI},
        {ATAN2, 0.0, -3.0, PI},
        {ATAN2, -0.0, -3.0, -PI},
        {ATAN2, -0.0, 3.0, -0.0},
        {ATAN2, 2.0, 0.0, PI / 2},
        {ATAN2, -2.0, -0.0, -PI / 2},
        {ATAN2, INF, INF, PI / 4},
        {ATAN2, INF, -INF, 3 * PI / 4},
        {ATAN2, -INF, INF, -PI / 4},
        {ATAN2, -INF, -INF, -3 * PI / 4},
        {ATAN2, 1.0, INF, 0.0},
        {ATAN2, -1.0, INF, -0.0},
        {ATAN2, 1.0, -INF, PI},
        {ATAN2, -1.0, -INF, -PI},
        {ATAN2, INF, 5.0, PI / 2},
        {ATAN2, -INF, -5.0, -PI / 2},
        {ATAN2, NaN, 1.0, NaN},
        {ATAN2, 1.0, NaN, NaN},
        {HYPOT, 0.0, -0.0, 0.0},
        {HYPOT, -3.0, 0.0, 3.0},
        {HYPOT, INF, NaN, INF},
        {HYPOT, NaN, -INF, INF},
        {HYPOT, NaN, 1.0, NaN},
        {HYPOT, 3.0, 4.0, 5.0},
        {HYPOT, 1.7e308, 1.7e308, INF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn.name) + "(" + hex(c.a) + ", " + hex(c.b) + ")");
        const double got = c.fn.ours(c.a, c.b);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << hex(got);
        } else {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.want))
                << hex(got) << " instead of " << hex(c.want);
        }
    }
}

// The bits that Linux and Windows must both give, recorded from this implementation. Rows marked
// "glibc differs" are where glibc's answer is the neighbouring double, so a call that slips back
// to the C library shows here too. The Windows build runs this test under Wine.
TEST(PortableMath, GivesTheRecordedBitsOnEverySystem) {
    struct Case {
        const Fn& fn;
        double a, b;
        std::uint64_t want;
    };
    const Case cases[] = {
        {SIN, 0x1p-1, 0, 0x3fdeaee8744b05f0},                   // 0.479425538604203
        {SIN, 0x1.921fb54442d18p+1, 0, 0x3ca1a62633145c07},     // sin(pi rounded) = 1.2246467991473532e-16
        {SIN, 0x1.9p+6, 0, 0xbfe03425b78c4db8},                 // sin(100)
        {SIN, 0x1.91db1p+19, 0, 0xbfe270a203ad7631},            // sin(823000.5), near the limit
        {SIN, 0x1.0f0cf064dd592p+73, 0, 0xbfeb453ab76bf397},    // sin(1e22), the integer reduction
        {COS, 0x1.fffffffffffffp+1023, 0, 0xbfefffe62ecfab75},  // cos of the largest double
        {TAN, -0x1p+1000, 0, 0x3fc4a41d560c08cc},               // tan(-2^1000)
        // The double nearest a multiple of pi/2, 6381956970095103 * 2^797: correctly rounded
        // values from 400-digit arithmetic (mpmath); glibc 2.36 is 8 ulp off in the cosine and
        // 14 in the tangent.
        {COS, 0x1.6ac5b262ca1ffp+849, 0, 0xbc214ae72e6ba22f},
        {TAN, 0x1.6ac5b262ca1ffp+849, 0, 0xc3bd9ba9a7975636},
        {TAN, -0x1.6ac5b262ca1ffp+849, 0, 0x43bd9ba9a7975636},
        {SIN, 0x1.09fbe76c8b439p+0, 0, 0x3feb94aa399b6805},         // glibc differs
        {COS, 0x1.921fb54442d18p+0, 0, 0x3c91a62633145c07},         // cos(pi/2 rounded) = 6.123233995736766e-17
        {COS, 0x1.86ap+16, 0, 0xbfeffac3841b3da7},                  // cos(100000)
        {COS, 0x1.2666666666666p+1, 0, 0xbfe5522217302fe0},         // glibc differs
        {TAN, 0x1.6666666666666p-1, 0, 0x3feaf406c2fc78ae},         // tan(0.7), the folded kernel
        {TAN, 0x1.921fb54442d18p+0, 0, 0x434d02967c31cdb5},         // 1.633123935319537e16, next to the pole
        {TAN, -0x1.f408p+11, 0, 0xbff90f1775d7e197},                // tan(-4000.25)
        {TAN, 0x1.3c083126e978dp+1, 0, 0xbfe97cc997e1979e},         // glibc differs
        {ATAN, 0x1.3333333333333p-1, 0, 0x3fe14b1dd5f90ce1},        // atan(0.6), about atan(1/2)
        {ATAN, 0x1p+1, 0, 0x3ff1b6e192ebbe44},                      // atan(2), about atan(3/2)
        {ATAN, -0x1.f4p+9, 0, 0xbff91de2c0e658bd},                  // atan(-1000), from pi/2
        {ATAN, 0x1.174bc6a7ef9dbp+0, 0, 0x3fea8645824d0a6a},        // glibc differs
        {ACOS, 0x1.ff7ced916872bp-1, 0, 0x3fa6e634e566a29e},        // acos(0.999)
        {ACOS, 0x1.0624dd2f1a9fcp-10, 0, 0x3ff91de2c0c3fca6},       // acos(0.001)
        {ACOS, -0x1.3333333333333p-2, 0, 0x3ffe0200bbc96ad8},       // acos(-0.3), through pi - atan
        {ACOS, -0x1.b851eb851eb85p-1, 0, 0x4004d9392170d7e9},       // acos(-0.86), glibc differs
        {ACOS, 0x1.fffac1d29dc72p-1, 0, 0x3f825163db238001},        // acos(0.99996): the square root's tail decides
        {ATAN2, 0x1p+0, 0x1.0cccccccccccdp+2, 0x3fcdeb4beabf5a57},  // atan2(1, 4.2)
        {ATAN2, -0x1.8p+1, -0x1.cp+2, 0xc005e4c36ca0118a},          // atan2(-3, -7)
        {ATAN2, 0x1.e594af4f0d845p-3, -0x1.f16872b020c4ap-1, 0x400737bd4a7647bd},     // atan2(0.2371, -0.9715)
        {ATAN2, 0x1.428f5c28f5c29p-1, 0x1.b333333333333p+0, 0x3fd6b6a2d7703158},      // glibc differs
        {ATAN2, 0x1.70a3d70a3d70ap-3, -0x1.999999999999ap-4, 0x40009f875343d018},     // (0.18, -0.1), glibc differs
        {HYPOT, 0x1.999999999999ap-4, 0x1.6666666666666p-1, 0x3fe6a09e667f3bcc},      // hypot(0.1, 0.7)
        {HYPOT, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x7e40e4d50f99b211},  // scaled down
        {HYPOT, 0x0.00000000017b8p-1022, 0x0.0000000001fap-1022, 0x2788},             // subnormal, scaled up
        {HYPOT, 0x1.b333333333333p+0, 0x1.eb851eb851eb8p-5, 0x3ffb37891c84d0b9},      // glibc differs
        {HYPOT, 0x1.1051eb851eb85p+3, 0x1.4cccccccccccdp+0, 0x402137aa73ba09e9},      // plain sqrt(x^2 + y^2) differs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn.name) + "(" + hex(c.a) + ", " + hex(c.b) + ")");
        const double got = c.fn.ours(c.a, c.b);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), c.want)
            << hex(got) << " instead of " << hex(std::bit_cast<double>(c.want));
    }
}

// The loops that draw arcs take both from one reduction; they must be the very bits of sin and
// cos, or an arc would come out differently from a lone angle.
TEST(PortableMath, SinCosGivesTheBitsOfSinAndOfCos) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
    };
    const double fixed[] = {0.0, -0.0, 0x1p-27, 0x1.8p-27, -0x1p-26, PI / 4, 1e6, -1e300, INF, NaN};
    for (int i = 0; i < 200'000; ++i) {
        const double x = i < static_cast<int>(std::size(fixed)) ? fixed[i] : unit(gen) * std::exp2(30 * unit(gen) - 10);
        const pmath::SinCos sc = pmath::sin_cos(x);
        ASSERT_TRUE(same(sc.sin, pmath::sin(x)) && same(sc.cos, pmath::cos(x))) << hex(x);
    }
}

// glibc's functions are the independent reference: correctly rounded or within a fraction of an
// ulp of it. Windows' C library makes no such promise, so there the recorded bits above are the
// check.
#if defined(__GLIBC__)
constexpr bool HAVE_GLIBC = true;
#else
constexpr bool HAVE_GLIBC = false;
#endif

// The largest distance from glibc over the arguments `next` gives, with the worst argument.
template <class Next>
void expect_within_one_ulp(const Fn& fn, int count, Next next) {
    std::uint64_t worst = 0;
    double wa = 0, wb = 0;
    for (int i = 0; i < count; ++i) {
        const auto [a, b] = next(i);
        const std::uint64_t d = ulps(fn.ours(a, b), fn.libc(a, b));
        if (d > worst) {
            worst = d;
            wa = a;
            wb = b;
        }
    }
    EXPECT_LE(worst, 1u) << fn.name << ": max " << worst << " ulp at (" << hex(wa) << ", " << hex(wb) << ")";
}

// A million arguments per function, half where drawings put them ([-10, 10]) and half spread
// evenly over the exponents the function has to handle.
TEST(PortableMath, StaysWithinOneUlpOfGlibcOverAMillionArguments) {
    if (!HAVE_GLIBC) GTEST_SKIP() << "the reference is glibc's libm";
    constexpr int N = 1'000'000;
    std::mt19937_64 gen(20250601);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // ±2^e for e uniform in [lo, hi).
    auto spread = [&](double lo, double hi) {
        const double m = std::exp2(lo + (hi - lo) * (0.5 + 0.5 * unit(gen)));
        return unit(gen) < 0 ? -m : m;
    };
    auto plain_or = [&](auto wide) {
        return [&, wide](int i) { return std::pair{i % 2 ? 10 * unit(gen) : wide(), 0.0}; };
    };
    // Up to the largest doubles, about half of them beyond the floating-point reduction.
    for (const Fn* fn : {&SIN, &COS, &TAN}) expect_within_one_ulp(*fn, N, plain_or([&] { return spread(-30, 1024); }));
    expect_within_one_ulp(ATAN, N, plain_or([&] { return spread(-30, 70); }));
    // acos: over [-1, 1], and as close to ±1 as doubles go, where the square root decides.
    expect_within_one_ulp(ACOS, N, [&](int i) {
        const double near_one = 1.0 - std::exp2(-1 - 52 * (0.5 + 0.5 * unit(gen)));
        return std::pair{i % 2 ? unit(gen) : (unit(gen) < 0 ? -near_one : near_one), 0.0};
    });
    for (const Fn* fn : {&ATAN2, &HYPOT})
        expect_within_one_ulp(*fn, N, [&](int i) {
            return i % 2 ? std::pair{10 * unit(gen), 10 * unit(gen)} : std::pair{spread(-40, 40), spread(-40, 40)};
        });
}

// Next to a multiple of pi/2 the reduction's first difference cancels and the later pieces of
// pi/2 decide: the doubles on either side of k pi/2 for every k the reduction serves.
TEST(PortableMath, KeepsItsAccuracyNextToEveryMultipleOfHalfPiItReduces) {
    if (!HAVE_GLIBC) GTEST_SKIP() << "the reference is glibc's libm";
    constexpr int K = 1 << 19;
    for (const Fn* fn : {&SIN, &COS, &TAN})
        expect_within_one_ulp(*fn, 3 * K, [](int i) {
            const double c = (i / 3 + 1) * (PI / 2);
            const double x = i % 3 == 0 ? std::nextafter(c, 0.0) : i % 3 == 1 ? c : std::nextafter(c, INF);
            return std::pair{x, 0.0};
        });
}

// Arguments at the edges of each method's ranges and scalings, against glibc.
TEST(PortableMath, StaysWithinOneUlpOfGlibcAtTheEdgesOfItsRanges) {
    if (!HAVE_GLIBC) GTEST_SKIP() << "the reference is glibc's libm";
    struct Case {
        const Fn& fn;
        double a, b;
    };
    const double below = std::nextafter(REDUCE_LIMIT, 0.0);
    const Case cases[] = {
        // tiny arguments, where the functions return x or 1
        {SIN, DENORM_MIN, 0},
        {SIN, -0x1p-27, 0},
        {COS, 0x1p-27, 0},
        {TAN, 0x1p-29, 0},
        {ATAN, -0x1p-28, 0},
        {ACOS, DENORM_MIN, 0},
        {ACOS, -0x1p-60, 0},
        // the kernels' borders: pi/4, tan's fold at 0.6744, atan's splits
        {SIN, PI / 4, 0},
        {SIN, std::nextafter(PI / 4, 1.0), 0},
        {COS, -PI / 4, 0},
        {TAN, PI / 4, 0},
        {TAN, 0x1.59428p-1, 0},
        {TAN, -std::nextafter(0x1.59428p-1, 0.0), 0},
        {ATAN, 0.4375, 0},
        {ATAN, std::nextafter(0.4375, 0.0), 0},
        {ATAN, 0.6875, 0},
        {ATAN, 1.1875, 0},
        {ATAN, -2.4375, 0},
        {ATAN, 0x1p66, 0},
        {ATAN, std::nextafter(0x1p66, 0.0), 0},
        // either side of the switch to the integer reduction, and the double that comes closest
        // to a multiple of pi/2 (6381956970095103 * 2^797, about 2^-61 from it; its cosine and
        // tangent, where glibc is several ulp off, are among the recorded bits)
        {SIN, below, 0},
        {COS, -below, 0},
        {TAN, below, 0},
        {SIN, std::nextafter(REDUCE_LIMIT, INF), 0},
        {TAN, -std::nextafter(REDUCE_LIMIT, INF), 0},
        {SIN, 1e6, 0},
        {COS, 1e300, 0},
        {TAN, -1e22, 0},
        {SIN, 0x1.6ac5b262ca1ffp+849, 0},
        // acos at its ends
        {ACOS, std::nextafter(1.0, 0.0), 0},
        {ACOS, std::nextafter(-1.0, 0.0), 0},
        {ACOS, 0.5, 0},
        {ACOS, -0.5, 0},
        // atan2: every quadrant, quotients past 2^±60, subnormals, the largest doubles
        {ATAN2, 1.0, 1.0},
        {ATAN2, 1.0, -1.0},
        {ATAN2, -1.0, -1.0},
        {ATAN2, -1.0, 1.0},
        {ATAN2, 1e-300, 1e300},
        {ATAN2, 1e-300, -1e300},
        {ATAN2, -1e300, 1e-300},
        {ATAN2, -1e300, -1e-300},
        {ATAN2, 0x1p60, 1.0},
        {ATAN2, 0x1p61, -1.0},
        {ATAN2, 1.0, -0x1p61},
        {ATAN2, DENORM_MIN, 1.0},
        {ATAN2, DENORM_MIN, -DENORM_MIN},
        {ATAN2, 1.7e308, 1.7e308},
        {ATAN2, -1.7e308, 1e-308},
        // hypot: the scalings' borders, subnormals, widely different sizes
        {HYPOT, 0x1p500, 0x1p500},
        {HYPOT, std::nextafter(0x1p500, INF), 1.0},
        {HYPOT, 1.7e308, 1e308},
        {HYPOT, 0x1p-500, 0x1p-501},
        {HYPOT, 1e-310, 3e-310},
        {HYPOT, DENORM_MIN, DENORM_MIN},
        {HYPOT, 1.0, 0x1p-60},
        {HYPOT, 1.0, 0x1p-27},
        {HYPOT, 1.0, 1.0},
        {HYPOT, 0.75, 0.5},
        {HYPOT, 1e200, 1e-200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn.name) + "(" + hex(c.a) + ", " + hex(c.b) + ")");
        EXPECT_LE(ulps(c.fn.ours(c.a, c.b), c.fn.libc(c.a, c.b)), 1u)
            << hex(c.fn.ours(c.a, c.b)) << " against glibc's " << hex(c.fn.libc(c.a, c.b));
    }
}

}  // namespace
}  // namespace dovivi
