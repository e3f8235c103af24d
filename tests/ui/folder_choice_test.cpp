#include <QMimeData>
#include <QToolButton>
#include <QtTest>

#include "screen_test_support.h"

namespace fotokml {

using namespace testing;

namespace {

const QString kNoDirectory = QStringLiteral("Kein Verzeichnis ausgewählt");

// Drags `data` over the middle of `page` and drops it there; tells whether the page took the
// drag (and so showed that it would take the drop).
bool dragAndDrop(QWidget& page, QMimeData& data) {
    const QPointF middle(page.width() / 2.0, page.height() / 2.0);
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    const bool taken = enter.isAccepted();
    QDropEvent drop(middle, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &drop);
    return taken;
}

}  // namespace

// Choosing a folder through the real folder chooser, storing it, and bringing it back at the
// next start.
class FolderChoiceTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { setUpApplication(); }

    void init() { preferences_ = std::make_unique<TempPreferences>(); }

    void cleanup() {
        page_.reset();
        services_ = {};
        preferences_.reset();
    }

    void choosingStoresThenShows_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("photos");
        QTest::newRow("spaces and umlauts") << QStringLiteral("Ferien in Zürich 2023");
    }

    void choosingStoresThenShows() {
        QFETCH(QString, name);
        TempDir parent;
        const QString folder = qPath(parent.path()) + QLatin1Char('/') + name;
        fs::create_directory(folder.toStdString());
        open();

        click(*page_, "selectDirectoryButton");
        // The handler has returned: the chooser is open and the event loop runs on.
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Auswählen"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), page_.get());

        chooseInDialog(*dialog, folder);
        QTRY_COMPARE(shownDirectory(*page_), folder);
        QCOMPARE(preferences_->stored(), QVariant(folder));
        QCOMPARE(page_->state().selectedDirectory(), folder.toStdString());
    }

    void cancelChangesNothing() {
        TempDir before;
        TempDir other;
        preferences_->store(qPath(before.path()));
        open();
        QCOMPARE(shownDirectory(*page_), qPath(before.path()));

        click(*page_, "selectDirectoryButton");
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        // The person has typed a folder and thinks better of it.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")),
                         qPath(other.path()));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(waitForDialog<QFileDialog>(0) == nullptr);
        QTest::qWait(100);
        QCOMPARE(shownDirectory(*page_), qPath(before.path()));
        QCOMPARE(preferences_->stored(), QVariant(qPath(before.path())));
    }

    void failingWriteChangesNothing() {
        TempDir folder;
        open();
        // The store was ready at start-up; now its folder cannot be made.
        preferences_->blockFolder();

        click(*page_, "selectDirectoryButton");
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        chooseInDialog(*dialog, qPath(folder.path()));
        QTRY_VERIFY(waitForDialog<QFileDialog>(0) == nullptr);
        QTest::qWait(100);
        QCOMPARE(shownDirectory(*page_), kNoDirectory);
        QVERIFY(!fs::exists(preferences_->file()));
        // Quietly: no error dialog.
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    void folderRestoredAtNextStart() {
        TempDir folder;
        open();
        click(*page_, "selectDirectoryButton");
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        chooseInDialog(*dialog, qPath(folder.path()));
        QTRY_COMPARE(shownDirectory(*page_), qPath(folder.path()));

        // Quit and start again, services and all.
        page_.reset();
        services_ = {};
        open();
        QCOMPARE(shownDirectory(*page_), qPath(folder.path()));
        QCOMPARE(page_->state().selectedDirectory(), folder.str());
    }

    void unusableStoredValueChangesNothing_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("a list, not a text") << QVariant(QStringList{"/a", "/b"});
        QTest::newRow("empty text") << QVariant(QString());
    }

    void unusableStoredValueChangesNothing() {
        QFETCH(QVariant, stored);
        preferences_->store(stored);
        open();
        QCOMPARE(shownDirectory(*page_), kNoDirectory);
        QCOMPARE(page_->state().selectedDirectory(), std::string());
    }

    void dropOntoTheWindow_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("chosen");
        // Names below a fresh folder; "folder" and "other" are folders, "photo.jpg" a file and
        // "link" a link to "folder".
        QTest::newRow("a folder") << QStringList{"folder"} << QStringLiteral("folder");
        QTest::newRow("a folder, as a file manager sends it with a slash")
            << QStringList{"folder/"} << QStringLiteral("folder");
        QTest::newRow("a link to a folder") << QStringList{"link"} << QStringLiteral("link");
        QTest::newRow("a file") << QStringList{"photo.jpg"} << QString();
        QTest::newRow("two folders") << QStringList{"folder", "other"} << QString();
        QTest::newRow("a folder and a file") << QStringList{"folder", "photo.jpg"} << QString();
        QTest::newRow("a folder that is gone") << QStringList{"gone"} << QString();
        QTest::newRow("a web address") << QStringList{"https://example.org/"} << QString();
        QTest::newRow("text, no items") << QStringList{} << QString();
    }

    void dropOntoTheWindow() {
        QFETCH(QStringList, items);
        QFETCH(QString, chosen);
        TempDir root;
        fs::create_directory(root.path() / "folder");
        fs::create_directory(root.path() / "other");
        fs::create_directory_symlink(root.path() / "folder", root.path() / "link");
        writeFile(root.path() / "photo.jpg", "not a photo");
        TempDir before;
        preferences_->store(qPath(before.path()));
        open();

        QMimeData data;
        QList<QUrl> urls;
        for (const QString& item : items) {
            urls << (item.contains(QLatin1Char(':'))
                         ? QUrl(item)
                         : QUrl::fromLocalFile(qPath(root.path()) + QLatin1Char('/') + item));
        }
        if (urls.isEmpty()) {
            data.setText(qPath(root.path() / "folder"));
        } else {
            data.setUrls(urls);
        }
        const bool taken = dragAndDrop(*page_, data);

        const QString expected = chosen.isEmpty() ? qPath(before.path())
                                                  : qPath(root.path()) + QLatin1Char('/') + chosen;
        QCOMPARE(taken, !chosen.isEmpty());
        QTRY_COMPARE(shownDirectory(*page_), expected);
        QCOMPARE(preferences_->stored(), QVariant(expected));
        QCOMPARE(page_->state().selectedDirectory(), expected.toStdString());
    }

    // As with the button: a folder that cannot be stored is not shown either.
    void droppedFolderIsNotShownWhenTheStoreFails() {
        TempDir folder;
        open();
        preferences_->blockFolder();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(qPath(folder.path()))});
        dragAndDrop(*page_, data);
        QTest::qWait(100);
        QCOMPARE(shownDirectory(*page_), kNoDirectory);
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    // Linux desktops add an application display name to every window title ("Verzeichnis wählen
    // — …"); the chooser's title stands alone.
    void chooserTitleStandsAlone() {
        open();
        click(*page_, "selectDirectoryButton");
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QVERIFY(!dialog->windowTitle().isEmpty());
        QVERIFY2(!dialog->windowTitle().contains(MyApp::kTitle), qPrintable(dialog->windowTitle()));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        dialog->reject();
    }

  private:
    void open() {
        services_ = makeServicesReady();
        page_ = MyApp::createHomePage(services_);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }

    std::unique_ptr<TempPreferences> preferences_;
    PlatformServices services_;
    std::unique_ptr<MyHomePage> page_;
};

}  // namespace fotokml

QTEST_MAIN(fotokml::FolderChoiceTest)
#include "folder_choice_test.moc"
