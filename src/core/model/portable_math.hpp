#pragma once

// The trigonometric functions whose results reach the tool's outputs (info, dump, KML, .ztd),
// computed with plain IEEE-754 double arithmetic so that Linux (glibc) and Windows (msvcrt)
// give the same bits: the two C runtimes' libm differ in the last bit for thousands of
// arguments in a few hundred thousand. Each is within 1 ulp of the correctly rounded result
// (the tests hold them to glibc's). Special arguments (±0, ±inf, NaN) behave as C's do.
namespace dovivi::pmath {

// sin, cos and tan of x in radians, for any x; NaN for ±inf and NaN.
double sin(double x);
double cos(double x);
double tan(double x);

// sin(x) and cos(x) from one reduction of x: the same bits as the two calls, in about the time of one.
struct SinCos {
    double sin, cos;
};
SinCos sin_cos(double x);

// The arc tangent in radians, in [-pi/2, pi/2].
double atan(double x);

// The angle of the vector (x, y) in radians, in [-pi, pi], with C's quadrant and signed-zero rules.
double atan2(double y, double x);

// The arc cosine in radians, in [0, pi]; NaN outside [-1, 1].
double acos(double x);

// sqrt(x^2 + y^2) without overflow or underflow in between; +inf if either is infinite.
double hypot(double x, double y);

}  // namespace dovivi::pmath
