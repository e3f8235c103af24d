#pragma once

#include <QColor>
#include <QPalette>

namespace fotokml {

// A light colour scheme generated from one seed colour, in the manner of Material Design 3: the
// seed's hue gives tonal palettes (a primary one, two near-greys tinted with it and a red one for
// errors), and every role takes a fixed tone of one of them. A tone is a CIE L* lightness from 0
// (black) to 100 (white), so that a role pair whose tones lie far enough apart has a known
// contrast: tone 40 against tone 100 always reaches WCAG AA (4.5:1).
struct ColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor surface;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHighest;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor error;
    QColor onError;

    static ColorScheme fromSeed(const QColor& seed);

    // The scheme as a widget palette, for Qt's Fusion style, which draws everything from it.
    QPalette palette() const;
};

// The application's one scheme, generated from a blue seed.
const ColorScheme& appColorScheme();

}  // namespace fotokml
