/*
 * Paints checkbox indicators from the colour scheme and passes the other primitives on to Fusion.
 * The state flags in the option choose the colours first, then either the filled or the outlined
 * shape.
 */
#include "ui/theme_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace fotokml {

// The proxy takes ownership of the Fusion style. The scheme is kept as a member for drawPrimitive,
// which has only the option's palette otherwise.
ThemeStyle::ThemeStyle(const ColorScheme& scheme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), scheme_(scheme) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // In the manner of Material Design 3: an outlined square when off, a filled one with a tick
    // when on.
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool keyboardFocus =
        (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    QColor accent = enabled ? scheme_.primary : scheme_.onSurface;
    QColor frame = keyboardFocus ? scheme_.primary : scheme_.onSurfaceVariant;
    // Disabled, fill and frame share one faded colour, which also overrides the focus colour.
    if (!enabled) {
        accent.setAlphaF(0.38f);
        frame = accent;
    }
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);

    // The painter belongs to the caller, so its pen, brush and render hints are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawRoundedRect(box, 2, 2);
        QPainterPath tick;
        // The tick scales with the box: in one 16 wide and high it runs from (3.52, 8.32) over
        // (6.72, 11.52) to (12.48, 4.8).
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->setPen(QPen(scheme_.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath would otherwise fill the open tick with the accent brush, which shows as a
        // darker wedge when the accent is translucent.
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else {
        painter->setPen(QPen(frame, 2));
        painter->setBrush(Qt::NoBrush);
        // The 2-pixel stroke reaches 1 to each side of its path, so it lies 0.5 to 2.5 inside the
        // option's rectangle and is not cut off.
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
    painter->restore();
}

}  // namespace fotokml
