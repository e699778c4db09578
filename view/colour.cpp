// Colour conversion between red.green.blue and hue.saturation.value tuples, every component a
// byte: the hue's 360 degrees map onto 0..255.
#include "eval/natives.hpp"

#include <algorithm>
#include <cmath>

namespace vemla {

namespace {

uint8_t byte_of(double x) {
    if (!(x > 0)) return 0;
    if (x >= 255) return 255;
    return uint8_t(x);
}

}  // namespace

// Pure red has the hue 360 degrees (255), not 0, so that a hue of 0 marks a colour without one
// (a grey).
VEMLA_NATIVE(rgb_to_hsv, "rgb") {
    const Value& rgb = args[arg_rgb_to_hsv::rgb];
    if (rgb.type != T_TUPLE || rgb.extra < 3) {
        *result = rgb;
        return;
    }
    const double r = rgb.p.tuple[0] / 255.0, g = rgb.p.tuple[1] / 255.0, b = rgb.p.tuple[2] / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double d = max - min;
    const double s = max > 0 ? d / max : 0;
    double h = 0;
    if (d > 0) {
        if (max == r) h = 60 * (g - b) / d;
        else if (max == g) h = 60 * ((b - r) / d + 2);
        else h = 60 * ((r - g) / d + 4);
        if (h < 0) h += 360;
        if (h == 0) h = 360;
    }
    uint8_t out[3] = {byte_of(h * 255 / 360), byte_of(s * 255 + 0.0001), byte_of(max * 255 + 0.0001)};
    value_tuple_n(result, out, 3);
}

VEMLA_NATIVE(hsv_to_rgb, "hsv") {
    const Value& hsv = args[arg_hsv_to_rgb::hsv];
    if (hsv.type != T_TUPLE || hsv.extra < 3) {
        *result = hsv;
        return;
    }
    const double h = hsv.p.tuple[0] * 360.0 / 255, s = hsv.p.tuple[1] / 255.0, v = hsv.p.tuple[2] / 255.0;
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    if (h < 60) r = c, g = x;
    else if (h < 120) r = x, g = c;
    else if (h < 180) g = c, b = x;
    else if (h < 240) g = x, b = c;
    else if (h < 300) r = x, b = c;
    else r = c, b = x;
    uint8_t out[3] = {byte_of((r + m) * 255 + 0.5), byte_of((g + m) * 255 + 0.5), byte_of((b + m) * 255 + 0.5)};
    value_tuple_n(result, out, 3);
}

}  // namespace vemla
