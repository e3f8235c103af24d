#include "ui/result_list_model.h"

#include <QBrush>
#include <QTextDocument>

#include "ui/display_list.h"

namespace fotokml {

ResultListModel::ResultListModel(const std::vector<ProcessedFile>& files, QColor failureColor,
                                 QObject* parent)
    : QAbstractListModel(parent), files_(files), failureColor_(failureColor) {
    // Only the weight is set: the view's font gives family and size.
    failureFont_.setBold(true);
}

void ResultListModel::setOrder(std::vector<std::uint32_t> order) {
    if (order.size() != order_.size()) {
        beginResetModel();
        order_ = std::move(order);
        endResetModel();
        return;
    }
    order_ = std::move(order);
    if (!order_.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(order_.size()) - 1),
                         {Qt::DisplayRole, Qt::ToolTipRole, Qt::FontRole, Qt::ForegroundRole});
    }
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

const ProcessedFile* ResultListModel::record(const QModelIndex& line) const {
    if (!line.isValid() || line.model() != this || line.row() >= rowCount()) {
        return nullptr;
    }
    // The order is made at the redraw; a new start may have shortened the list since.
    const std::uint32_t position = order_[static_cast<std::size_t>(line.row())];
    return position < files_.size() ? &files_[position] : nullptr;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    const ProcessedFile* record = this->record(index);
    if (record == nullptr) {
        return {};
    }
    const ProcessedFile& file = *record;
    switch (role) {
        case Qt::DisplayRole:
            return displayLine(file);
        case Qt::ToolTipRole:
            // As rich text, so that a name that looks like markup shows as it is, and wrapped.
            return Qt::convertFromPlainText(displayLine(file));
        case Qt::FontRole:
            return file.success ? QVariant() : QVariant(failureFont_);
        case Qt::ForegroundRole:
            return file.success ? QVariant() : QVariant(QBrush(failureColor_));
        default:
            return {};
    }
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
    // No selection and no editing: a line opens on a double click and has a context menu.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace fotokml
