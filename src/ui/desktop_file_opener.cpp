#include "ui/desktop_file_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#ifdef FOTOKML_WITH_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace fotokml {

namespace {

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

void DesktopFileOpener::openFile(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DesktopFileOpener::showInFileManager(const QString& path) {
#ifdef FOTOKML_WITH_DBUS
    // The File Manager D-Bus interface of freedesktop.org: ShowItems(as uris, s startupId) opens
    // the folders of the items with the items selected.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Asynchronous: a file manager that is slow to start does not hold up the window. The
        // application holds the watcher until the answer, and drops it unanswered at its end.
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [path](QDBusPendingCallWatcher* finished) {
                             if (finished->isError()) {
                                 openFolderOf(path);
                             }
                             finished->deleteLater();
                         });
        return;
    }
#endif
    openFolderOf(path);
}

}  // namespace fotokml
