#pragma once

#include <QAbstractItemView>
#include <optional>
#include <vector>

namespace fotokml {

// A list of lines of different heights that measures only the lines on screen. QListView measures
// every line once lines differ in height, and QTreeView measures every changed line again: with
// 100,000 photos whose lines change at every redraw of a run, and whose heights change with the
// window's width, either would measure them all many times a second. Here the scroll bar counts
// lines, not pixels: its value is the index of the top line, so a redraw, a scroll step or a
// resize measures the lines in view and those of the last page, whatever the number of lines.
class ResultListView : public QAbstractItemView {
    Q_OBJECT

  public:
    explicit ResultListView(QWidget* parent = nullptr);

    // The rectangle of a line on screen; an empty one for a line out of view.
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // A new list is shown from its first line.
    void reset() override;

  signals:
    // The context menu of `line` is asked for: by the mouse over it, or by the keyboard (the menu
    // key) for the current line. `globalPos` is where the menu belongs.
    void lineMenuRequested(const QModelIndex& line, const QPoint& globalPos);
    // `line` is to be opened: double-clicked, or Return or Enter on the current line.
    void lineOpened(const QModelIndex& line);

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void updateGeometries() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int rowCount() const;
    int topRow() const;
    int lineHeight(int row) const;
    // The option with which line `row`, its top at `y`, is measured and drawn.
    QStyleOptionViewItem lineOption(int row, int y) const;
    // The top line that shows line `row` with its bottom at the bottom of the view.
    int topRowShowingAtBottom(int row) const;
    // The index and rectangle of every line on screen, top to bottom, until `visit` returns false.
    template <typename Visit>
    void forLinesInView(Visit visit) const;
    bool showsKeyboardFocus() const;

    // The rectangles of the lines on screen from the top line down, measured when first asked for
    // after a change: Qt asks for the rectangle of every changed line, of all 100,000 at a redraw.
    mutable std::optional<std::vector<QRect>> linesInView_;
};

}  // namespace fotokml
