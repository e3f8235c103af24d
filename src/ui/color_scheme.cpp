/*
 * Turns one seed colour into the roles of a ColorScheme, and those into a QPalette. The seed is
 * taken apart into OKLab lightness, chroma and hue; only hue and chroma go on, into tonal
 * palettes. A palette finds the colour for a tone with two nested searches: the outer one varies
 * the lightness until the luminance fits, the inner one lowers the chroma until the colour exists
 * in sRGB. Calculations stay in linear light and are rounded to 8-bit channels at the very end.
 */
#include "ui/color_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fotokml {

namespace {

// The colours are computed in OKLab (Björn Ottosson, 2020), a perceptual space in which a hue
// stays the same hue while lightness and chroma change; sRGB per IEC 61966-2-1.

struct Oklch {
    // From 0 for black to 1 for white, unlike a tone, which runs to 100.
    double lightness;
    double chroma;
    double hue;  // radians
};

// Channels proportional to light, 0 to 1 inside sRGB. Values outside that range are legal here and
// mark a colour that sRGB cannot show.
struct LinearRgb {
    double r;
    double g;
    double b;
};

// Undoes the sRGB transfer curve for a channel from 0 to 1: 0.5 becomes about 0.214. Luminance and
// the OKLab matrices hold only for linear values.
double toLinear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double fromLinear(double channel) {
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
}

// Expects linear channels; the weights add up to 1, so white has luminance 1.
double luminance(const LinearRgb& rgb) {
    return 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
}

Oklch toOklch(const QColor& color) {
    const double r = toLinear(color.redF());
    const double g = toLinear(color.greenF());
    const double b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double lightness = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double bb = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    // Polar form of the a/b plane: chroma is the distance from the grey axis, hue the angle from
    // -pi to pi.
    return {lightness, std::hypot(a, bb), std::atan2(bb, a)};
}

// The inverse of toOklch: cubing undoes its cube roots. The result is not clamped, so that inGamut
// can see how a colour leaves sRGB.
LinearRgb toLinearRgb(const Oklch& color) {
    const double a = color.chroma * std::cos(color.hue);
    const double b = color.chroma * std::sin(color.hue);
    const double l = std::pow(color.lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
    const double m = std::pow(color.lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
    const double s = std::pow(color.lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool inGamut(const LinearRgb& rgb) {
    // Tolerates rounding in the matrices, which could otherwise reject colours on the very edge,
    // such as greys near white. It is far below one 8-bit step of 1/255.
    constexpr double kSlack = 1e-6;
    return std::min({rgb.r, rgb.g, rgb.b}) >= -kSlack &&
           std::max({rgb.r, rgb.g, rgb.b}) <= 1 + kSlack;
}

// The most colourful sRGB colour of `hue` at OKLab `lightness` whose chroma is at most `chroma`.
LinearRgb fitToGamut(double lightness, double chroma, double hue) {
    const LinearRgb wanted = toLinearRgb({lightness, chroma, hue});
    if (inGamut(wanted)) {
        return wanted;
    }
    double low = 0;  // a grey is always in gamut
    double high = chroma;
    // Halves the chroma interval 24 times, down to a 2^-24 part of `chroma`. `low` stays in gamut
    // throughout, which is why the result is built from it and not from the last middle.
    for (int step = 0; step < 24; ++step) {
        const double middle = (low + high) / 2;
        (inGamut(toLinearRgb({lightness, middle, hue})) ? low : high) = middle;
    }
    return toLinearRgb({lightness, low, hue});
}

// The relative luminance of CIE L* `tone` (CIE 15:2004).
double luminanceOfTone(double tone) {
    const double f = (tone + 16) / 116;
    // The two branches meet at tone 8, both at about 0.008856. Tone 40 gives (56/116)^3, about
    // 0.1125, and so a contrast with white of 1.05 / 0.1625, about 6.5:1.
    return tone > 8 ? f * f * f : tone / 903.2962963;
}

QColor toQColor(const LinearRgb& rgb) {
    const auto channel = [](double value) {
        // Clamping first removes the slack that inGamut allows.
        return std::clamp(
            static_cast<int>(std::lround(fromLinear(std::clamp(value, 0.0, 1.0)) * 255)), 0, 255);
    };
    return QColor(channel(rgb.r), channel(rgb.g), channel(rgb.b));
}

// One tonal palette: a hue and a chroma, at any tone. The lightness is searched so that the
// colour, once fitted into sRGB, has exactly the luminance of its tone.
class TonalPalette {
  public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

    // Tones at or beyond the ends give exact black and white without a search, so a tint cannot
    // show there.
    QColor tone(double tone) const {
        if (tone <= 0) {
            return Qt::black;
        }
        if (tone >= 100) {
            return Qt::white;
        }
        const double target = luminanceOfTone(tone);
        double low = 0;
        double high = 1;
        LinearRgb colour{};
        // Bisects on the luminance after fitting, because reducing the chroma changes the
        // luminance too. This relies on luminance rising with lightness. After 32 halvings the
        // interval is far finer than an 8-bit channel can show.
        for (int step = 0; step < 32; ++step) {
            const double lightness = (low + high) / 2;
            colour = fitToGamut(lightness, chroma_, hue_);
            (luminance(colour) < target ? low : high) = lightness;
        }
        return toQColor(colour);
    }

  private:
    double hue_;
    double chroma_;
};

}  // namespace

ColorScheme ColorScheme::fromSeed(const QColor& seed) {
    // The seed's lightness is not used, so a dark and a light seed of equal hue and chroma give
    // the same scheme.
    const Oklch source = toOklch(seed);
    // A pale seed still gives a colourful primary; the greys carry a trace of the seed's hue.
    const TonalPalette primary(source.hue, std::max(source.chroma, 0.12));
    const TonalPalette neutral(source.hue, 0.008);
    const TonalPalette neutralVariant(source.hue, 0.02);
    // Independent of the seed, so errors stay red in any scheme. The chroma of 0.2 is an upper
    // limit, which fitToGamut lowers where sRGB has less to offer.
    const TonalPalette red(29 * std::numbers::pi / 180, 0.2);

    ColorScheme scheme;
    // Contrast depends on the distance between the tones of a pair, so change both together: 10 on
    // 98, as for onSurface on surface, gives about 16:1.
    scheme.primary = primary.tone(40);
    scheme.onPrimary = primary.tone(100);
    scheme.primaryContainer = primary.tone(90);
    scheme.onPrimaryContainer = primary.tone(10);
    scheme.inversePrimary = primary.tone(80);
    scheme.surface = neutral.tone(98);
    scheme.surfaceContainerLow = neutral.tone(96);
    scheme.surfaceContainer = neutral.tone(94);
    scheme.surfaceContainerHighest = neutral.tone(90);
    scheme.onSurface = neutral.tone(10);
    scheme.onSurfaceVariant = neutralVariant.tone(30);
    scheme.outline = neutralVariant.tone(50);
    scheme.outlineVariant = neutralVariant.tone(80);
    scheme.error = red.tone(40);
    scheme.onError = red.tone(100);
    return scheme;
}

QPalette ColorScheme::palette() const {
    QPalette palette;
    // Active and Inactive get equal colours, so a window looks the same when it loses the focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, surface);
        palette.setColor(group, QPalette::WindowText, onSurface);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, surfaceContainer);
        palette.setColor(group, QPalette::Text, onSurface);
        palette.setColor(group, QPalette::PlaceholderText, onSurfaceVariant);
        palette.setColor(group, QPalette::Button, surfaceContainerLow);
        palette.setColor(group, QPalette::ButtonText, primary);
        palette.setColor(group, QPalette::BrightText, onError);
        palette.setColor(group, QPalette::Highlight, primary);
        palette.setColor(group, QPalette::HighlightedText, onPrimary);
        palette.setColor(group, QPalette::Link, primary);
        palette.setColor(group, QPalette::LinkVisited, onPrimaryContainer);
        // Tooltips swap the surface pair, which sets them off from the window as light text on
        // dark.
        palette.setColor(group, QPalette::ToolTipBase, onSurface);
        palette.setColor(group, QPalette::ToolTipText, surface);
        // Fusion draws bevels and frames from these.
        palette.setColor(group, QPalette::Light, Qt::white);
        palette.setColor(group, QPalette::Midlight, surfaceContainerLow);
        palette.setColor(group, QPalette::Mid, outlineVariant);
        palette.setColor(group, QPalette::Dark, outline);
        palette.setColor(group, QPalette::Shadow, onSurface);
    }
    palette.setCurrentColorGroup(QPalette::Active);
    // Disabled backgrounds and frames are copied from the Active group, so this loop must run
    // after the one that fills it.
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase,
          QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow,
          QPalette::ToolTipBase}) {
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    }
    // Disabled content is the normal content at 38 % opacity.
    QColor disabled = onSurface;
    disabled.setAlphaF(0.38f);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText,
          QPalette::BrightText, QPalette::Link, QPalette::LinkVisited, QPalette::ToolTipText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    // A selection in a disabled widget turns grey instead of keeping the primary colour.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, surfaceContainerHighest);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return palette;
}

// Built on the first call and kept from then on, so the searches run once and callers may hold the
// reference.
const ColorScheme& appColorScheme() {
    // Material Design's blue 500.
    static const ColorScheme scheme = ColorScheme::fromSeed(QColor(0x21, 0x96, 0xF3));
    return scheme;
}

}  // namespace fotokml
