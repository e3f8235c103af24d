/*
 * Draws a flat push button entirely by itself, while QPushButton still supplies clicks, keys and
 * state. sizeHint and paintEvent share the same margins and label font, so a change to either has
 * to suit both. Entering and leaving only ask for a repaint; paintEvent reads the state anew each
 * time.
 */
#include "ui/text_button.h"

#include <QPainter>

#include "ui/color_scheme.h"

namespace fotokml {

namespace {

// Room around the pill for the focus ring.
constexpr int kOuterMargin = 3;
constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 6;

// Used for measuring and for painting: the heavier weight can be wider, and a label measured in
// the plain font might not fit.
QFont labelFont(QFont font) {
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

TextButton::TextButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // QPushButton answers Return and Enter only as a default or auto-default button, and outside a
    // dialog auto-default is off unless set.
    setAutoDefault(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// A label 60 wide and 16 high gives 60 + 24 + 6 = 90 by 16 + 12 + 6 = 34.
QSize TextButton::sizeHint() const {
    const QFontMetrics metrics(labelFont(font()));
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding + 2 * kOuterMargin,
            metrics.height() + 2 * kVerticalPadding + 2 * kOuterMargin};
}

void TextButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    update();
}

void TextButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    update();
}

void TextButton::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = appColorScheme();
    const bool enabled = isEnabled();
    const bool pressed = isDown();
    const bool hovered = enabled && underMouse();
    // Qt sets this window attribute when the focus moves by keyboard, so a mouse click alone
    // brings up no ring.
    const bool focused = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill =
        QRectF(rect()).adjusted(kOuterMargin, kOuterMargin, -kOuterMargin, -kOuterMargin);
    const qreal radius = pill.height() / 2;

    // Material's state layers: the label's colour at 8 % under the mouse, 10 % while pressed.
    if (enabled && (pressed || hovered)) {
        QColor layer = scheme.primary;
        layer.setAlphaF(pressed ? 0.10f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(pill, radius, radius);
    }
    if (focused) {
        // The 2-pixel pen is centred 1.5 outside the pill and so covers 0.5 to 2.5, within the
        // outer margin of 3.
        const QRectF ring = pill.adjusted(-1.5, -1.5, 1.5, 1.5);
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    QColor label = scheme.primary;
    if (!enabled) {
        label = scheme.onSurface;
        label.setAlphaF(0.38f);
    }
    painter.setFont(labelFont(font()));
    painter.setPen(label);
    painter.drawText(pill, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace fotokml
