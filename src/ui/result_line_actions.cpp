/*
 * Turns the view's two signals into actions on the photo behind a line. Both handlers first ask
 * the model for the record, which may be gone by then, and build their paths from it at once.
 * Opening is passed on to the file opener straight away, while the menu's actions run later and
 * therefore work on copies of the paths.
 */
#include "ui/result_line_actions.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>

#include "conversion/kml/kml_file.h"
#include "ui/file_opener.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"

namespace fotokml {

namespace {

// Records hold paths as bytes in the file system's encoding; decodeName is Qt's counterpart for
// turning them into a QString.
QString fromFileSystem(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

#ifdef Q_OS_MACOS
const QString kShowInFileManager = QStringLiteral("Im Finder zeigen");
#else
const QString kShowInFileManager = QStringLiteral("Im Dateimanager zeigen");
#endif

}  // namespace

ResultLineActions::ResultLineActions(ResultListView& view, const ResultListModel& model,
                                     FileOpener* fileOpener, QObject* parent)
    : QObject(parent), view_(view), model_(model), fileOpener_(fileOpener) {
    connect(&view_, &ResultListView::lineOpened, this, &ResultLineActions::openLine);
    connect(&view_, &ResultListView::lineMenuRequested, this, &ResultLineActions::showMenu);
}

void ResultLineActions::openLine(const QModelIndex& line) {
    const ProcessedFile* record = model_.record(line);
    if (record == nullptr || fileOpener_ == nullptr) {
        return;
    }
    // The KML path is derived from the photo's path, and only for an outcome of Written; any other
    // outcome falls back to the photo.
    fileOpener_->openFile(
        fromFileSystem(record->outcome == Outcome::Written ? kmlPath(record->file) : record->file));
}

void ResultLineActions::showMenu(const QModelIndex& line, const QPoint& globalPos) {
    const ProcessedFile* record = model_.record(line);
    if (record == nullptr) {
        return;
    }
    // At most one menu is open at a time. Closing it also deletes it, through WA_DeleteOnClose
    // below, and the QPointer then turns null by itself.
    if (menu_ != nullptr) {
        menu_->close();
    }
    // The paths are taken now: a new start may replace the record while the menu is open.
    const QString photo = fromFileSystem(record->file);
    auto* menu = new QMenu(&view_);
    menu->setObjectName(QStringLiteral("resultLineMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The lambdas capture this pointer and not `this`, so they do not touch the ResultLineActions
    // object; the opener has to live as long as the menu.
    FileOpener* opener = fileOpener_;
    if (record->outcome == Outcome::Written) {
        const QString kml = fromFileSystem(kmlPath(record->file));
        menu->addAction(QStringLiteral("KML-Datei öffnen"), menu, [opener, kml] {
            if (opener != nullptr) {
                opener->openFile(kml);
            }
        });
    }
    menu->addAction(QStringLiteral("Foto öffnen"), menu, [opener, photo] {
        if (opener != nullptr) {
            opener->openFile(photo);
        }
    });
    menu->addAction(kShowInFileManager, menu, [opener, photo] {
        if (opener != nullptr) {
            opener->showInFileManager(photo);
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Pfad kopieren"), menu,
                    [photo] { QGuiApplication::clipboard()->setText(photo); });
    menu_ = menu;
    // Not exec(): the event loop, and with it a running conversion, goes on while it is open.
    menu->popup(globalPos);
}

}  // namespace fotokml
