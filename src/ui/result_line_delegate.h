#pragma once

#include <QStyledItemDelegate>

class QTextLayout;

namespace fotokml {

// Draws a line of the result list with its whole text: a text wider than the list wraps over as
// many rows as it needs, at spaces where it can and anywhere inside a longer word (a path), so
// that nothing is elided. A line's height thus depends on the list's width; the view passes it in
// the option's rectangle.
class ResultLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    // Lays `layout` out in the text area of a line `lineWidth` pixels wide; gives its height.
    static qreal layOut(QTextLayout& layout, int lineWidth);
};

}  // namespace fotokml
