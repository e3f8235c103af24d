#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "screen_fixture.h"
#include "ui/file_dialog_folder_chooser.h"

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

// Does what a person does in the system's folder dialog: pastes the folder's path into the name
// field and confirms. (Typed key by key, Qt's completer would select the folders on the way.)
void chooseInDialog(QFileDialog& dialog, const QString& path) {
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameEdit != nullptr);
    QApplication::clipboard()->setText(path);
    nameEdit->setFocus();
    QTest::keyClick(nameEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(nameEdit, Qt::Key_V, Qt::ControlModifier);
    QPushButton* confirm = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Auswählen")) {
            confirm = button;
        }
    }
    QVERIFY(confirm != nullptr);
    QTRY_VERIFY(confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
}

}  // namespace

// Choosing a folder with the folder chooser or by a drop, storing it, and bringing it back at the
// next start. One test drives the system's dialog from the button to the shown folder; the others
// answer through the fake chooser.
class FolderChoiceTest : public ScreenTest {
    Q_OBJECT

  private slots:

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
        open(Chooser::System);

        click(page(), "selectDirectoryButton");
        // The handler has returned: the chooser is open and the event loop runs on.
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Auswählen"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &page());

        chooseInDialog(*dialog, folder);
        QTRY_COMPARE(shownDirectory(page()), folder);
        QCOMPARE(preferences().stored(), QVariant(folder));
        QCOMPARE(page().state().selectedDirectory(), folder.toStdString());
    }

    void cancelChangesNothing() {
        TempDir before;
        preferences().store(qPath(before.path()));
        open();
        QCOMPARE(shownDirectory(page()), qPath(before.path()));

        chooser().willCancel();
        click(page(), "selectDirectoryButton");
        QCOMPARE(chooser().requests(), 1);
        QCOMPARE(chooser().parent(), &page());
        QTRY_COMPARE(chooser().answers(), 1);
        // The page has heard the cancel; a redraw, if it asked for one, comes within a frame.
        QVERIFY(settle());
        QCOMPARE(shownDirectory(page()), qPath(before.path()));
        QCOMPARE(preferences().stored(), QVariant(qPath(before.path())));
        QCOMPARE(page().state().selectedDirectory(), before.str());
    }

    // The system's dialog answers a cancel with nothing, and only once the person has answered.
    void systemChooserAnswersACancelWithNothing() {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FileDialogFolderChooser systemChooser;
        std::optional<std::optional<QString>> answer;
        systemChooser.chooseFolder(&window, &window,
                                   [&answer](std::optional<QString> chosen) { answer = chosen; });
        QVERIFY(!answer.has_value());
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->has_value());
    }

    void failingWriteChangesNothing() {
        TempDir folder;
        open();
        // The store was ready at start-up; now its folder cannot be made.
        preferences().blockFolder();

        chooser().willChoose(qPath(folder.path()));
        click(page(), "selectDirectoryButton");
        QTRY_COMPARE(chooser().answers(), 1);
        // The page has heard the folder; a redraw, if it asked for one, comes within a frame.
        QVERIFY(settle());
        QCOMPARE(shownDirectory(page()), kNoDirectory);
        QCOMPARE(page().state().selectedDirectory(), std::string());
        QVERIFY(!fs::exists(preferences().file()));
        // Quietly: no error dialog.
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    void folderRestoredAtNextStart() {
        TempDir folder;
        open();
        chooser().willChoose(qPath(folder.path()));
        click(page(), "selectDirectoryButton");
        QTRY_COMPARE(shownDirectory(page()), qPath(folder.path()));

        // Quit and start again, services and all.
        close();
        open();
        QCOMPARE(shownDirectory(page()), qPath(folder.path()));
        QCOMPARE(page().state().selectedDirectory(), folder.str());
    }

    void unusableStoredValueChangesNothing_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("a list, not a text") << QVariant(QStringList{"/a", "/b"});
        QTest::newRow("empty text") << QVariant(QString());
    }

    void unusableStoredValueChangesNothing() {
        QFETCH(QVariant, stored);
        preferences().store(stored);
        open();
        QCOMPARE(shownDirectory(page()), kNoDirectory);
        QCOMPARE(page().state().selectedDirectory(), std::string());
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
        preferences().store(qPath(before.path()));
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
        const bool taken = dragAndDrop(page(), data);

        const QString expected = chosen.isEmpty() ? qPath(before.path())
                                                  : qPath(root.path()) + QLatin1Char('/') + chosen;
        QCOMPARE(taken, !chosen.isEmpty());
        QTRY_COMPARE(shownDirectory(page()), expected);
        QCOMPARE(preferences().stored(), QVariant(expected));
        QCOMPARE(page().state().selectedDirectory(), expected.toStdString());
    }

    // As with the button: a folder that cannot be stored is not shown either.
    void droppedFolderIsNotShownWhenTheStoreFails() {
        TempDir folder;
        open();
        preferences().blockFolder();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(qPath(folder.path()))});
        dragAndDrop(page(), data);
        // The drop is handled when it returns; a redraw, if it asked for one, comes within a frame.
        QVERIFY(settle());
        QCOMPARE(shownDirectory(page()), kNoDirectory);
        QCOMPARE(page().state().selectedDirectory(), std::string());
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    // Linux desktops add an application display name to every window title ("Verzeichnis wählen
    // — …"); the chooser's title stands alone.
    void chooserTitleStandsAlone() {
        open(Chooser::System);
        click(page(), "selectDirectoryButton");
        QFileDialog* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QVERIFY(!dialog->windowTitle().isEmpty());
        QVERIFY2(!dialog->windowTitle().contains(MyApp::kTitle), qPrintable(dialog->windowTitle()));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        dialog->reject();
    }
};

}  // namespace fotokml

QTEST_MAIN(fotokml::FolderChoiceTest)
#include "folder_choice_test.moc"
