/*
 * Paints a push button entirely by itself from the colour scheme, from back to front: shadow,
 * pill, focus ring, label. Its state is read from the widget at each paint and nothing is kept in
 * between, so whatever changes the look must lead to a repaint; the enter and leave handlers ask
 * for one. The size hint and the painting share the outer margin and the label font, and must stay
 * in step for the label to fit its pill.
 */
#include "ui/primary_button.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/color_scheme.h"

namespace fotokml {

namespace {

// Room around the pill for its shadow and the focus ring.
constexpr int kOuterMargin = 4;
constexpr int kPillHeight = 40;
constexpr int kHorizontalPadding = 24;

// `base` with `overlay` laid over it at `opacity`: Material's state layers.
QColor blend(const QColor& base, const QColor& overlay, double opacity) {
    return QColor::fromRgbF(
        static_cast<float>(base.redF() * (1 - opacity) + overlay.redF() * opacity),
        static_cast<float>(base.greenF() * (1 - opacity) + overlay.greenF() * opacity),
        static_cast<float>(base.blueF() * (1 - opacity) + overlay.blueF() * opacity));
}

QFont labelFont(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Outside a dialog a push button ignores Return and Enter unless it is an auto-default one.
    setAutoDefault(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(labelFont(font()));
    // A large font makes the pill grow: a text height of 20 stays at 40, one of 30 gives 46.
    const int height = std::max(kPillHeight, metrics.height() + 16);
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding + 2 * kOuterMargin,
            height + 2 * kOuterMargin};
}

void PrimaryButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    update();
}

void PrimaryButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    update();
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = appColorScheme();
    const bool enabled = isEnabled();
    const bool pressed = isDown();
    const bool hovered = enabled && underMouse() && !pressed;
    // The window carries this attribute once the focus was moved by keyboard, so a mouse click
    // alone brings up no ring.
    const bool focused = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill =
        QRectF(rect()).adjusted(kOuterMargin, kOuterMargin, -kOuterMargin, -kOuterMargin);
    const qreal radius = pill.height() / 2;

    // The shadow of Material's elevation 1, or 2 under the mouse; none while pressed.
    if (enabled && !pressed) {
        const int layers = hovered ? 3 : 2;
        // Translucent layers overlap, so the shadow is darkest next to the pill. The lowest, layer
        // 3, reaches 3 pixels down and 1.5 to each side, which kOuterMargin has room for.
        for (int layer = layers; layer >= 1; --layer) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 22));
            painter.drawRoundedRect(
                pill.translated(0, layer).adjusted(-layer / 2.0, 0, layer / 2.0, 0), radius,
                radius);
        }
    }

    QColor fill = scheme.primary;
    QColor label = scheme.onPrimary;
    if (!enabled) {
        // Mixed to an opaque colour, so the result does not depend on what lies behind the button.
        fill = blend(scheme.surface, scheme.onSurface, 0.12);
        label = blend(scheme.surface, scheme.onSurface, 0.38);
    } else if (pressed) {
        fill = blend(scheme.primary, scheme.onPrimaryContainer, 0.35);
    } else if (hovered) {
        fill = blend(scheme.primary, scheme.onPrimary, 0.12);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(pill.translated(0, pressed ? 1 : 0), radius, radius);

    if (focused) {
        // The 2 pixel pen is centred on this outline and covers 1.5 to 3.5 pixels outside the
        // pill: a gap remains, and the ring stays within kOuterMargin.
        const QRectF ring = pill.adjusted(-2.5, -2.5, 2.5, 2.5);
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    painter.setFont(labelFont(font()));
    painter.setPen(label);
    // Moves down with the pressed pill, or the label would sit off centre.
    painter.drawText(pill.translated(0, pressed ? 1 : 0), Qt::AlignCenter | Qt::TextShowMnemonic,
                     text());
}

}  // namespace fotokml
