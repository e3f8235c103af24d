#pragma once

#include <QProxyStyle>

#include "ui/color_scheme.h"

namespace fotokml {

// Qt's Fusion style, which draws every control from the palette so that the seed's colours look
// the same on every platform (the macOS style paints buttons and boxes in the system's accent
// colour), with one control redrawn from the colour scheme: Fusion's checkbox frame is a light
// grey that stands out from the window by less than the 3:1 that WCAG 2.1 (1.4.11) asks of a
// control.
class ThemeStyle : public QProxyStyle {
  public:
    explicit ThemeStyle(const ColorScheme& scheme);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

  private:
    ColorScheme scheme_;
};

}  // namespace fotokml
