#include "ui/result_line_delegate.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "ui/color_scheme.h"

namespace fotokml {

namespace {

// Air around the text: a long list of paths is hard to follow when its lines touch.
constexpr int kVerticalPadding = 3;
constexpr int kHorizontalPadding = 8;
// The rows after a line's first stand in by this much, so that a wrapped line does not read as
// two.
constexpr int kHangingIndent = 24;

QFont lineFont(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QVariant font = index.data(Qt::FontRole);
    return font.isValid() ? font.value<QFont>().resolve(option.font) : option.font;
}

}  // namespace

qreal ResultLineDelegate::layOut(QTextLayout& layout, int lineWidth) {
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    const int width = lineWidth - 2 * kHorizontalPadding;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        const int indent = height > 0 ? std::min(kHangingIndent, width / 2) : 0;
        row.setLineWidth(std::max(1, width - indent));
        row.setPosition(QPointF(kHorizontalPadding + indent, kVerticalPadding + height));
        height += row.height();
    }
    layout.endLayout();
    return height;
}

QSize ResultLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QTextLayout layout(index.data(Qt::DisplayRole).toString(), lineFont(option, index));
    const qreal height = layOut(layout, option.rect.width());
    return {option.rect.width(), static_cast<int>(std::ceil(height)) + 2 * kVerticalPadding};
}

void ResultLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QTextLayout layout(index.data(Qt::DisplayRole).toString(), lineFont(option, index));
    layOut(layout, option.rect.width());
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->save();
    painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color()
                                         : option.palette.color(QPalette::Text));
    layout.draw(painter, option.rect.topLeft());
    if (option.state & QStyle::State_HasFocus) {
        // The line that the arrow keys move from.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(appColorScheme().primary, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2.5, 0.5, -2.5, -0.5), 3, 3);
    }
    painter->restore();
}

}  // namespace fotokml
