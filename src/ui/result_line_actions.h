#pragma once

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>

class QModelIndex;

namespace fotokml {

class FileOpener;
class ResultListModel;
class ResultListView;

// What a line of the result list opens. A double click, or Return on the current line, opens a
// written photo's KML file and any other photo itself. The context menu (right click, or the menu
// key) offers "KML-Datei öffnen" for a written photo, "Foto öffnen", "Im Finder zeigen" on macOS
// or "Im Dateimanager zeigen" elsewhere, and "Pfad kopieren", which puts the photo's path on the
// clipboard as text.
class ResultLineActions : public QObject {
    Q_OBJECT

  public:
    // The view and the model must outlive this object; the opener may be missing (null), and
    // opening then does nothing.
    ResultLineActions(ResultListView& view, const ResultListModel& model, FileOpener* fileOpener,
                      QObject* parent);

    // The context menu while it is open, else null.
    QMenu* menu() const { return menu_; }

  private:
    void openLine(const QModelIndex& line);
    void showMenu(const QModelIndex& line, const QPoint& globalPos);

    ResultListView& view_;
    const ResultListModel& model_;
    FileOpener* fileOpener_;
    QPointer<QMenu> menu_;
};

}  // namespace fotokml
