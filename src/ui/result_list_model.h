#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <cstdint>
#include <vector>

#include "conversion/processed_file.h"

namespace fotokml {

// The result list's lines over the photo list, in display order. A line's text and style are made
// only when the view asks for that row, so a redraw costs the display order and the lines in view,
// whatever the number of photos.
class ResultListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    // `files` must outlive the model; `failureColor` is the colour of the lines without success.
    ResultListModel(const std::vector<ProcessedFile>& files, QColor failureColor,
                    QObject* parent = nullptr);

    // Shows the photo list in `order` (see displayOrder). The same number of lines means the run
    // changed records in place: one dataChanged over all rows, which the view turns into a
    // repaint of the rows in view. A different number means a new start: a reset.
    void setOrder(std::vector<std::uint32_t> order);

    // The photo's record that `line` shows; null for no line, or one a new start has removed.
    const ProcessedFile* record(const QModelIndex& line) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    const std::vector<ProcessedFile>& files_;
    std::vector<std::uint32_t> order_;
    QColor failureColor_;
    QFont failureFont_;
};

}  // namespace fotokml
