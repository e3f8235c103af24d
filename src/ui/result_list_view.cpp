/*
 * Shows a flat list whose lines differ in height, without ever measuring the whole list. The
 * vertical scroll bar counts rows, not pixels: its value is the row at the top, and lines are
 * measured downwards from there until the viewport is full. Those rectangles are cached in
 * linesInView_, on which painting, hit testing and selection all rest. Whatever changes the top
 * row, the width, the rows or their content must clear that cache first, or clicks and painting
 * work with stale positions. Keyboard and mouse input leave as signals that carry the line's
 * index.
 */
#include "ui/result_list_view.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "ui/color_scheme.h"

namespace fotokml {

ResultListView::ResultListView(QWidget* parent) : QAbstractItemView(parent) {
    // Lines are as wide as the list and wrap; nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // topRow() and scrollTo() read and set the scroll bar's value as a row number, which holds
    // only in this mode.
    setVerticalScrollMode(ScrollPerItem);
}

int ResultListView::rowCount() const {
    // A view has no model until setModel is called; a count of 0 keeps the callers away from
    // model()->index().
    return model() == nullptr ? 0 : model()->rowCount(rootIndex());
}

int ResultListView::topRow() const {
    return verticalScrollBar()->value();
}

bool ResultListView::showsKeyboardFocus() const {
    return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Needs a model and an existing row. The rectangle gets the full width but no height: the delegate
// needs the width to wrap the text, and the height is what it is asked for.
QStyleOptionViewItem ResultListView::lineOption(int row, int y) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.index = model()->index(row, 0, rootIndex());
    option.rect = QRect(0, y, viewport()->width(), 0);
    // The option starts with the focus state of the whole view, which would mark each line; only
    // the current line may carry it.
    option.state &= ~QStyle::State_HasFocus;
    if (option.index == currentIndex() && showsKeyboardFocus()) {
        option.state |= QStyle::State_HasFocus;
    }
    return option;
}

int ResultListView::lineHeight(int row) const {
    const QStyleOptionViewItem option = lineOption(row, 0);
    // At least 1 pixel, so that y grows with each row and the measuring loop ends after at most as
    // many rows as the viewport has pixels.
    return std::max(1, itemDelegateForIndex(option.index)->sizeHint(option, option.index).height());
}

// Calls `visit` with index and rectangle for the lines in view, from top to bottom, until it
// returns false. The cache is filled completely before the first call, even if the visitor stops
// at once.
template <typename Visit>
void ResultListView::forLinesInView(Visit visit) const {
    const int top = topRow();
    if (!linesInView_) {
        linesInView_.emplace();
        const int rows = rowCount();
        const int width = viewport()->width();
        const int height = viewport()->height();
        // The last line may stick out at the bottom: with a viewport of 100 and heights of 20, 50
        // and 40 the lines start at 0, 20 and 70, the third ends at 110, and a fourth is not
        // measured.
        for (int row = top, y = 0; row < rows && y < height; ++row) {
            const int lineHeightPx = lineHeight(row);
            linesInView_->emplace_back(0, y, width, lineHeightPx);
            y += lineHeightPx;
        }
    }
    for (std::size_t i = 0; i < linesInView_->size(); ++i) {
        // Rows that are being removed are measured but no longer there.
        const QModelIndex line = model()->index(top + static_cast<int>(i), 0, rootIndex());
        if (!line.isValid() || !visit(line, (*linesInView_)[i])) {
            return;
        }
    }
}

// Finds the smallest top row with which `row` still fits whole, by adding up heights upwards. With
// a viewport of 100, row 9 of height 40 and lines of 30 above it, rows 8 and 7 fit exactly (40 +
// 30 + 30), row 6 does not, and the result is 7. A line taller than the viewport gives itself.
int ResultListView::topRowShowingAtBottom(int row) const {
    const int height = viewport()->height();
    int used = lineHeight(row);
    int top = row;
    while (top > 0) {
        const int above = lineHeight(top - 1);
        if (used + above > height) {
            break;
        }
        used += above;
        --top;
    }
    return top;
}

QRect ResultListView::visualRect(const QModelIndex& index) const {
    QRect found;
    if (!index.isValid() || index.parent() != rootIndex() || index.row() < topRow()) {
        return found;
    }
    // This visitor stops immediately; the call only makes sure that the cache is filled.
    forLinesInView([&](const QModelIndex&, const QRect&) { return false; });
    const auto offset = static_cast<std::size_t>(index.row() - topRow());
    // A line below the view gets an empty rectangle, which scrollTo() takes as a sign that it has
    // to scroll.
    return offset < linesInView_->size() ? (*linesInView_)[offset] : found;
}

QModelIndex ResultListView::indexAt(const QPoint& point) const {
    QModelIndex found;
    forLinesInView([&](const QModelIndex& line, const QRect& rect) {
        if (rect.contains(point)) {
            found = line;
            return false;
        }
        // Lines are sorted by position, so the search can end at the first one that starts below
        // the point.
        return rect.top() <= point.y();
    });
    return found;
}

void ResultListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.parent() != rootIndex()) {
        return;
    }
    const int row = index.row();
    int top = topRow();
    switch (hint) {
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = topRowShowingAtBottom(row);
            break;
        case PositionAtCenter: {
            // The space above the line if it were centred, used up by whole lines: with a viewport
            // of 100 and a height of 20 it is 40. A line of 30 above fits and leaves 10, the next
            // one does not, so the top row ends up one above `row`.
            int above = viewport()->height() / 2 - lineHeight(row) / 2;
            top = row;
            while (top > 0 && above > 0) {
                above -= lineHeight(top - 1);
                if (above >= 0) {
                    --top;
                }
            }
            break;
        }
        case EnsureVisible: {
            if (row < top) {
                top = row;
                break;
            }
            const QRect rect = visualRect(index);
            // Either the line starts below the view or its lower part is cut off. A line that is
            // entirely visible leaves the scroll position alone.
            if (rect.isEmpty() || rect.bottom() >= viewport()->height()) {
                top = std::max(top, topRowShowingAtBottom(row));
            }
            break;
        }
    }
    // The scroll bar limits the value to its range; if it changes, scrollContentsBy() clears the
    // cache and repaints.
    verticalScrollBar()->setValue(top);
}

void ResultListView::reset() {
    linesInView_.reset();
    QAbstractItemView::reset();
    verticalScrollBar()->setValue(0);
}

QModelIndex ResultListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = rowCount();
    if (rows == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    const int page = std::max(1, verticalScrollBar()->pageStep());
    // Without a current line the first key press, whichever it is, lands on the top row in view
    // rather than moving from it.
    int row = current.isValid() ? current.row() : topRow();
    if (current.isValid()) {
        switch (action) {
            case MoveUp:
            case MovePrevious:
                row -= 1;
                break;
            case MoveDown:
            case MoveNext:
                row += 1;
                break;
            case MovePageUp:
                row -= page;
                break;
            case MovePageDown:
                row += page;
                break;
            case MoveHome:
                row = 0;
                break;
            case MoveEnd:
                row = rows - 1;
                break;
            case MoveLeft:
            case MoveRight:
                break;
        }
    }
    // Steps beyond either end stop there: a page of 10 up from row 3 gives -7 and thus row 0.
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

void ResultListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    QItemSelection selection;
    // Covers only lines in view, since those outside it have no rectangle to compare with.
    forLinesInView([&](const QModelIndex& line, const QRect& lineRect) {
        if (lineRect.intersects(rect)) {
            selection.select(line, line);
        }
        return true;
    });
    selectionModel()->select(selection, command);
}

QRegion ResultListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    forLinesInView([&](const QModelIndex& line, const QRect& rect) {
        if (selection.contains(line)) {
            region += rect;
        }
        return true;
    });
    return region;
}

// Measures the lines in view and those of the last page, so the cost does not grow with the number
// of rows.
void ResultListView::updateGeometries() {
    linesInView_.reset();
    const int rows = rowCount();
    int linesInView = 0;
    forLinesInView([&](const QModelIndex&, const QRect&) {
        ++linesInView;
        return true;
    });
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    // One line less than is in view, so that a line carries over from page to page: 8 lines give a
    // step of 7.
    bar->setPageStep(std::max(1, linesInView - 1));
    // The range ends where the last line sits whole at the bottom, not at the last row: if the
    // last 7 of 100 rows fit, the maximum is 93.
    bar->setRange(0, rows == 0 ? 0 : topRowShowingAtBottom(rows - 1));
    QAbstractItemView::updateGeometries();
}

void ResultListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    linesInView_.reset();
    // The lines of the last page may have changed their heights.
    updateGeometries();
    // One changed line is cheap enough for the base class, which looks up its rectangle and
    // repaints it.
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // QAbstractItemView would ask for the rectangle of every changed line; the lines have no
    // editors to update, and a repaint of what is in view covers them all.
    viewport()->update();
#if QT_CONFIG(accessibility)
    // The base class was bypassed above, so assistive technology has to be told of the changed
    // range here.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void ResultListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    linesInView_.reset();
    QAbstractItemView::rowsInserted(parent, start, end);
    // The layout is deferred to the event loop, so that several insertions in a row are measured
    // once.
    scheduleDelayedItemsLayout();
}

void ResultListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The rows are still in the model at this point, so anything that measures before the removal
    // is done counts them in. The delayed layout then measures again with the rows gone.
    linesInView_.reset();
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    scheduleDelayedItemsLayout();
}

// The distances count rows here, so the picture cannot simply be shifted by them; everything in
// view is drawn anew.
void ResultListView::scrollContentsBy(int, int) {
    linesInView_.reset();
    viewport()->update();
}

void ResultListView::resizeEvent(QResizeEvent* event) {
    // A new width wraps the texts differently. The cache has to go before the base class handles
    // the event and updates the geometry.
    linesInView_.reset();
    QAbstractItemView::resizeEvent(event);
}

void ResultListView::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    // The focus ring and the mark on the current line depend on the focus, so both focus handlers
    // repaint the whole viewport.
    viewport()->update();
}

void ResultListView::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

void ResultListView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Keyboard) {
        // From the viewport, in its coordinates.
        const QModelIndex line = indexAt(event->pos());
        if (line.isValid()) {
            emit lineMenuRequested(line, event->globalPos());
        }
        return;
    }
    const QModelIndex line = currentIndex();
    if (!line.isValid()) {
        return;
    }
    // Brings the line into view first; otherwise visualRect() would be empty and the menu would
    // open in the wrong place.
    scrollTo(line);
    // At the line's start, below its first row of text, where a menu does not hide the line.
    const QRect rect = visualRect(line);
    const QPoint place(rect.left() + fontMetrics().averageCharWidth() * 4,
                       rect.top() + std::min(rect.height(), fontMetrics().height() + 4));
    emit lineMenuRequested(line, viewport()->mapToGlobal(place));
}

void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractItemView::mouseDoubleClickEvent(event);
    // Looked up after the base class has emitted its own signals, whose receivers may have changed
    // the list.
    const QModelIndex line = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && line.isValid()) {
        emit lineOpened(line);
    }
}

// Enter on the number pad carries KeypadModifier, which is therefore masked out; with any other
// modifier, or without a current line, the key goes to the base class.
void ResultListView::keyPressEvent(QKeyEvent* event) {
    // Handled here rather than through activated(): on macOS the item view takes Return to edit
    // and activates with ⌘O only.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (const QModelIndex line = currentIndex(); line.isValid()) {
            emit lineOpened(line);
            event->accept();
            return;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

void ResultListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    forLinesInView([&](const QModelIndex& line, const QRect& rect) {
        QStyleOptionViewItem option = lineOption(line.row(), rect.top());
        // lineOption() leaves the height at 0; the cached rectangle supplies the measured one.
        option.rect = rect;
        itemDelegateForIndex(line)->paint(&painter, option, line);
        return true;
    });
    if (showsKeyboardFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(appColorScheme().primary, 2));
        painter.setBrush(Qt::NoBrush);
        // Drawn last, over the lines. Moved in by 1 pixel, the 2 pixel pen stays inside the
        // viewport and is not clipped.
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}

}  // namespace fotokml
