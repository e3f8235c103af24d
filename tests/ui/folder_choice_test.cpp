#include <QToolButton>
#include <QtTest>

#include "screen_test_support.h"

namespace fotokml {

using namespace testing;

namespace {

const QString kNoDirectory = QStringLiteral("Kein Verzeichnis ausgewählt");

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
        QCOMPARE(page_->state().folderPath(), folder.toStdString());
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
        QCOMPARE(page_->state().folderPath(), folder.str());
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
        QCOMPARE(page_->state().folderPath(), std::string());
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
