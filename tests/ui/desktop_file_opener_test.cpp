#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QtTest>

#include "ui/desktop_file_opener.h"

#ifdef FOTOKML_WITH_DBUS
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#endif

namespace fotokml {

namespace {

// Receives the URLs that QDesktopServices would hand to the system.
class UrlCatcher : public QObject {
    Q_OBJECT

  public slots:
    void open(const QUrl& url) { urls << url; }

  public:
    QList<QUrl> urls;
};

#ifdef FOTOKML_WITH_DBUS
// A file manager on the test's own session bus that notes the calls of ShowItems.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        calls << qMakePair(uris, startupId);
    }

  public:
    QList<QPair<QStringList, QString>> calls;
};

// True once the opener's D-Bus calls have all been answered and their answers handled.
bool callsAnswered() {
    return QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>().isEmpty();
}
#endif

}  // namespace

// The real file opener, up to the system: QDesktopServices' URL handler for "file" stands in for
// the desktop, and on Linux a file manager on a private session bus answers ShowItems.
class DesktopFileOpenerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher_, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init() { catcher_.urls.clear(); }

    void openFileHandsItsUrlToTheSystem_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/tmp/Fotos/a.kml");
        QTest::newRow("spaces and umlauts") << QStringLiteral("/tmp/Fotos aus Zürich/Ä b.jpg");
        QTest::newRow("characters that mean something in a URL")
            << QStringLiteral("/tmp/50% #1?/a&b.jpg");
    }

    void openFileHandsItsUrlToTheSystem() {
        QFETCH(QString, path);
        DesktopFileOpener().openFile(path);
        QCOMPARE(catcher_.urls.size(), 1);
        QCOMPARE(catcher_.urls.front(), QUrl::fromLocalFile(path));
        QCOMPARE(catcher_.urls.front().toLocalFile(), path);
    }

    // No file manager answers (none on the test's bus, or no bus): the photo's folder is opened.
    void withoutAFileManagerTheFolderIsOpened() {
        DesktopFileOpener().showInFileManager(QStringLiteral("/tmp/Fotos aus Zürich/a #1.jpg"));
        QTRY_COMPARE(catcher_.urls,
                     QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Fotos aus Zürich"))});
    }

    void theFileManagerShowsTheFile() {
#ifndef FOTOKML_WITH_DBUS
        QSKIP("built without Qt D-Bus: the folder is opened");
#else
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus");
        }
        FakeFileManager manager;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("manager"));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        const QString path = QStringLiteral("/tmp/Fotos aus Zürich/a #1.jpg");
        DesktopFileOpener().showInFileManager(path);
        QTRY_COMPARE(manager.calls.size(), 1);
        QCOMPARE(manager.calls.front().first,
                 QStringList{QStringLiteral("file:///tmp/Fotos%20aus%20Z%C3%BCrich/a%20%231.jpg")});
        QCOMPARE(manager.calls.front().second, QString());
        QTRY_VERIFY(callsAnswered());
        QVERIFY(catcher_.urls.isEmpty());

        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("manager"));
#endif
    }

  private:
    UrlCatcher catcher_;
};

}  // namespace fotokml

int main(int argc, char* argv[]) {
    // ctest runs this program on a session bus of its own. Run by hand, it gets no bus at all
    // rather than the desktop's, whose file manager would open.
    if (qEnvironmentVariableIsEmpty("FOTOKML_PRIVATE_SESSION_BUS")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fotokml-test-bus");
    }
    QApplication application(argc, argv);
    fotokml::DesktopFileOpenerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_file_opener_test.moc"
