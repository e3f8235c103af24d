/*
 * Takes the overview of a run through the window, from the finished conversion to the KMZ archive
 * on disk. Most tests copy photos into a folder, store it, open the page, click Start and wait for
 * the end of the run. Then they tell the save chooser how to answer, which has to happen before
 * the click because the click already asks it, and follow the overview's row until it shows the
 * outcome. What counts is checked on the page, in the folder and in what chooser and opener
 * recorded. The Qt file dialog is tested on its own, and a test for Linux holds the writing midway
 * to stop it there.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QtTest>
#include <cstdlib>

#include "kmz_reader.h"
#include "screen_fixture.h"
#include "ui/file_dialog_save_file_chooser.h"
#ifdef __linux__
#include "open_gate.h"
#endif

namespace fotokml {

using namespace testing;

namespace {

// Has to match the button to the character: the ending is the single character "…", not three
// dots.
const QString kSaveAction = QStringLiteral("Übersicht als KMZ speichern…");

// Looked up anew at each call, so no test keeps a reference to a page that open() has since
// replaced.
QWidget& saveAction(MyHomePage& page) {
    return *child<QPushButton>(page, "overviewSaveButton");
}

QWidget& overviewRow(MyHomePage& page) {
    return *child<QWidget>(page, "overviewRow");
}

// The label gives its text even while its row is hidden, so whether the user sees it has to be
// checked separately.
QString overviewText(MyHomePage& page) {
    return child<QLabel>(page, "overviewStatusLabel")->text();
}

// Lists the folder itself without its subfolders. Hidden and temporary files are included, so
// leftovers of a broken write show up. The names are sorted because directory_iterator promises no
// order.
QStringList namesIn(const fs::path& folder) {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names << qPath(entry.path().filename());
    }
    names.sort();
    return names;
}

// Where the run's lines show it has ended, or the empty run's summary has gone: the screen is
// redrawn after the run.
bool showsEndedRunOrEmptyList(MyHomePage& page) {
    // The list is looked at on each poll, so the choice between the two ways of waiting follows
    // the files as the run adds them.
    return page.state().files().empty() ? settle() : showsEndedRun(page);
}

}  // namespace

// The overview of a run in the window: the action beside the summary line and when it is offered,
// the save dialog's proposal, the archive written, its progress, cancelling it, and its failures.
class OverviewTest : public ScreenTest {
    Q_OBJECT

  private slots:
    // A run over a folder with two written photos and one without geodata: the action appears
    // when the run has ended, proposes "Urlaub in Zürich.kmz" in the folder, and writes the KMZ
    // archive with a placemark for each written photo; the saved line opens the file.
    void savesTheOverviewOfARun() {
        // The folder's name, with its spaces and umlaut, returns as the proposed file name and as
        // the document's name, so all three have to handle more than ASCII.
        const fs::path folder = testFolder() / "Urlaub in Zürich";
        copyPhoto(folder, "be_north_east.jpg", "a.jpg");
        copyPhoto(folder, "no_gps.jpg", "b.jpg");
        copyPhoto(folder, "le_south_west.jpg", "c.jpg");
        preferences().store(qPath(folder));
        open();
        QVERIFY(!saveAction(page()).isVisible());
        QVERIFY(!overviewRow(page()).isVisible());

        {
            // The block limits the gate's life: at its closing brace the gate is gone and the run
            // can go on, so the checks inside see three listed photos and no finished run.
            WorkerGate gate(page().state().conversion().queue());
            click(page(), "startButton");
            QCOMPARE(resultModel(page()).rowCount(), 3);
            QVERIFY(settle());
            // The run is on its way: nothing to make an overview of yet.
            QVERIFY(!saveAction(page()).isVisible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        QVERIFY(saveAction(page()).isVisible());
        QCOMPARE(child<QPushButton>(page(), "overviewSaveButton")->text(), kSaveAction);
        // Beside the summary line.
        const QRect summary = child<QLabel>(page(), "summaryLabel")->geometry();
        const QRect action = saveAction(page()).geometry();
        QVERIFY(action.left() > summary.left());
        // Two vertical ranges overlap when each begins before the other ends. A summary from 100
        // to 120 and a taller button from 95 to 125 count as side by side, without equal heights
        // or tops.
        QVERIFY(action.top() < summary.bottom() && action.bottom() > summary.top());

        // The answer has to be set before the click; the request is already counted when click()
        // returns, as the next check shows.
        saveChooser().willAcceptProposal();
        click(page(), "overviewSaveButton");
        QCOMPARE(saveChooser().requests(), 1);
        QCOMPARE(saveChooser().parent(), &page());
        const fs::path kmz = folder / "Urlaub in Zürich.kmz";
        QCOMPARE(saveChooser().proposedPath(), qPath(kmz));
        QCOMPARE(saveChooser().filter(), QStringLiteral("KMZ-Dateien (*.kmz)"));

        // The writing runs beside the window, so the text is polled. Only once it reads as saved
        // do the progress bar and the cancel button have to be gone.
        QTRY_COMPARE_WITH_TIMEOUT(overviewText(page()),
                                  QStringLiteral("Übersicht gespeichert: Urlaub in Zürich.kmz"),
                                  30000);
        QVERIFY(overviewRow(page()).isVisible());
        QVERIFY(!child<QWidget>(page(), "overviewProgress")->isVisible());
        QVERIFY(!child<QWidget>(page(), "overviewCancelButton")->isVisible());
        // Another overview may be saved, elsewhere or again.
        QVERIFY(saveAction(page()).isVisible());

        const std::string bytes = readFile(kmz);
        // A KMZ file is a ZIP archive, and those start with the letters PK.
        QVERIFY(bytes.starts_with("PK"));
        const std::vector<KmzEntry> entries = readKmz(kmz);
        QVERIFY(!entries.empty());
        // The position matters, not just the name: programs that read KMZ take the first KML file
        // in the archive as the main document.
        QCOMPARE(entries.front().name, std::string("doc.kml"));
        const KmlContent document = parseKml(entries.front().content);
        QCOMPARE(document.documentName, std::string("Urlaub in Zürich"));
        // a.jpg and c.jpg. b.jpg has no geodata and so no place on the map, though the run lists
        // it too.
        QCOMPARE(document.placemarks.size(), std::size_t{2});

        click(page(), "overviewOpenButton");
        QCOMPARE(opener().opened(), QStringList{qPath(kmz)});
        QVERIFY(opener().shown().isEmpty());
        // With a timeout of 0 this looks for a dialog once instead of waiting for one.
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);

        // A new run forgets the saved overview; the file stays.
        click(page(), "startButton");
        // Checked without waiting, so the click itself has to hide the row. The second check,
        // after the run, makes sure its end does not bring the old message back.
        QVERIFY(!overviewRow(page()).isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        QVERIFY(!overviewRow(page()).isVisible());
        QVERIFY(saveAction(page()).isVisible());
        QVERIFY(fs::exists(kmz));
    }

    // Without a mouse: Tab from Start reaches the action, Space saves, and the focus waits on
    // "Öffnen" when the overview is in place.
    void keyboardSavesAndOpens() {
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();
        page().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page()));
        auto* start = child<QPushButton>(page(), "startButton");
        // The reason tells Qt that the keyboard moved the focus, as it would for a user who tabbed
        // here.
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);

        QTest::keyClick(start, Qt::Key_Tab);
        // One Tab is enough, so the action directly follows Start in the tab order.
        QCOMPARE(QApplication::focusWidget(), &saveAction(page()));
        // Deliberately not the proposed name: the status line and the opener have to use what was
        // chosen.
        saveChooser().willChoose(qPath(testFolder() / "Übersicht.kmz"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(overviewText(page()),
                                  QStringLiteral("Übersicht gespeichert: Übersicht.kmz"), 30000);
        // Polled separately from the text, so the test does not depend on whether the label or the
        // focus changes first.
        QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(page(), "overviewOpenButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(opener().opened(), QStringList{qPath(testFolder() / "Übersicht.kmz")});
        // From "Öffnen" straight to the result list: hidden widgets, such as the cancel button by
        // now, are passed over by Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(page(), "resultList"));
    }

    // The action and "Öffnen" are flat text buttons: with the keyboard's focus they must show it
    // all the same.
    void overviewButtonsShowFocus() {
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();
        page().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page()));
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        saveChooser().willAcceptProposal();
        click(page(), "overviewSaveButton");
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(page(), "overviewOpenButton")->isVisible(), 30000);

        // Tabs from Start: the action, then "Öffnen".
        int tabs = 0;
        // Each round starts from Start again, so the number of tabs grows with the position: one
        // to reach the action, two to reach "Öffnen".
        for (const char* name : {"overviewSaveButton", "overviewOpenButton"}) {
            ++tabs;
            auto* button = child<QWidget>(page(), name);
            // Four pixels more on each side, so a focus ring drawn outside the button is caught
            // too.
            const QRect area =
                QRect(button->mapTo(&page(), QPoint()), button->size()).adjusted(-4, -4, 4, 4);
            auto* start = child<QWidget>(page(), "startButton");
            start->setFocus(Qt::TabFocusReason);
            // Grabbed while Start has the focus, so the button is seen unfocused in an otherwise
            // equal, active window.
            const QImage without = page().grab(area).toImage();
            for (int i = 0; i < tabs; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QVERIFY(button->hasFocus());
            const QImage with = page().grab(area).toImage();
            // Both grabs cover the same area of the page and have the same size, so the bounds of
            // one serve for both.
            int differing = 0;
            for (int y = 0; y < with.height(); ++y) {
                for (int x = 0; x < with.width(); ++x) {
                    differing += with.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
                }
            }
            QVERIFY2(differing >= 20,
                     qPrintable(QStringLiteral("%1: %2").arg(name).arg(differing)));
        }
    }

    void noActionAfterARunThatWroteNothing_data() {
        QTest::addColumn<QStringList>("fixtures");
        // With no photo at all the list stays empty, which is why the test waits with
        // showsEndedRunOrEmptyList().
        QTest::newRow("empty folder") << QStringList{};
        QTest::newRow("photos without geodata")
            << QStringList{QStringLiteral("no_gps.jpg"), QStringLiteral("no_exif.jpg")};
        QTest::newRow("unreadable photo") << QStringList{QStringLiteral("truncated.jpg")};
    }

    void noActionAfterARunThatWroteNothing() {
        QFETCH(QStringList, fixtures);
        for (const QString& fixture : fixtures) {
            copyPhoto(testFolder(), fixture.toLatin1().constData(), fixture.toStdString());
        }
        preferences().store(qPath(testFolder()));
        open();
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRunOrEmptyList(page()), 20000);
        // Photos that gave no result are listed all the same: two without geodata make two files.
        // The action is thus missing because nothing was written, not because nothing was found.
        QCOMPARE(page().state().files().size(), static_cast<std::size_t>(fixtures.size()));
        QVERIFY(!saveAction(page()).isVisible());
        QVERIFY(!overviewRow(page()).isVisible());
    }

    void cancelledSaveDialogDoesNothing() {
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);

        saveChooser().willCancel();
        click(page(), "overviewSaveButton");
        // The wait for the answer comes first, then settle() gives the page time to react to it.
        // Checked straight after the click, the absence of the row would prove nothing.
        QTRY_COMPARE(saveChooser().answers(), 1);
        QVERIFY(settle());
        QVERIFY(!overviewRow(page()).isVisible());
        QVERIFY(saveAction(page()).isVisible());
        // a.kml comes from the run itself. Anything beyond these two names would be a trace of the
        // cancelled overview.
        QCOMPARE(namesIn(testFolder()), (QStringList{"a.jpg", "a.kml"}));
    }

    // A failed write: the error dialog gives the reason, nothing is shown as saved and no file is
    // left.
    void failureShowsTheReason_data() {
        QTest::addColumn<bool>("immutable");
        QTest::newRow("folder that does not exist") << false;
        QTest::newRow("folder that cannot be written") << true;
    }

    void failureShowsTheReason() {
        QFETCH(bool, immutable);
        // Photos and destination are kept apart so that the run can write its KML file while only
        // the overview meets the obstacle.
        const fs::path photos = testFolder() / "Fotos";
        copyPhoto(photos, "be_north_east.jpg", "a.jpg");
        const fs::path out = testFolder() / "Ziel";
        // "missing" is never created, which makes the row that is not immutable fail. The other
        // row replaces this path further down.
        fs::path kmz = out / "missing" / "a.kmz";
        // Takes the immutable flag off again whichever way the test ends, as a failed check or a
        // skip returns early too. With the flag still set, the test folder could not be removed.
        // An empty path means there is nothing to undo.
        struct Mutable {
            fs::path folder;
            ~Mutable() {
                if (!folder.empty()) {
                    std::system(("chattr -i '" + folder.string() + "'").c_str());
                }
            }
        } restore;
        fs::create_directory(out);
        // Root passes over ordinary permission bits, so removing the write permission would not
        // stop it; the immutable flag does. Setting it needs root in turn, hence the skip for
        // other users.
        if (immutable) {
            if (::geteuid() != 0) {
                QSKIP("chattr +i needs root");
            }
            if (std::system(("chattr +i '" + out.string() + "' 2>/dev/null").c_str()) != 0) {
                QSKIP("chattr +i is not available here");
            }
            // Set only after chattr has succeeded, so the destructor undoes nothing that was not
            // done.
            restore.folder = out;
            kmz = out / "a.kmz";
        }
        preferences().store(qPath(photos));
        open();
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);

        saveChooser().willChoose(qPath(kmz));
        click(page(), "overviewSaveButton");
        QMessageBox* dialog = waitForDialog<QMessageBox>(30000);
        QVERIFY(dialog != nullptr);
        // Title and parent are read while the dialog is open; closeErrorDialog() below ends it,
        // and the pointer should not be used after that.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Fehler"));
        QCOMPARE(dialog->parentWidget(), &page());
        const QString prefix = QStringLiteral("Datei „") + qPath(kmz) + QStringLiteral("“ ");
        const QString message = closeErrorDialog();
        // For the immutable folder the wording of the reason is left open: the text has to begin
        // with the file's path and go on for more than ten characters. For the missing folder the
        // whole sentence is fixed.
        if (immutable) {
            QVERIFY2(message.startsWith(prefix), qPrintable(message));
            QVERIFY2(message.size() > prefix.size() + 10, qPrintable(message));
        } else {
            QCOMPARE(message, prefix + QStringLiteral("kann nicht angelegt werden: Datei oder "
                                                      "Verzeichnis nicht gefunden"));
        }
        QVERIFY(!overviewRow(page()).isVisible());
        QVERIFY(saveAction(page()).isVisible());
        // Not even a half-written or temporary file may remain in the destination.
        QVERIFY(namesIn(out).isEmpty());
        QVERIFY(opener().opened().isEmpty());
    }

    void systemSaveDialogProposesTheNameAndAddsTheExtension() {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const fs::path folder = testFolder() / "Urlaub in Zürich";
        fs::create_directory(folder);
        const QString proposal = qPath(folder / "Urlaub in Zürich.kmz");
        FileDialogSaveFileChooser systemChooser;
        // The outer optional tells whether the callback has run, the inner one what it brought: a
        // path, or nothing after a cancel. A single optional could not tell "cancelled" from "not
        // answered yet".
        std::optional<std::optional<QString>> answer;
        systemChooser.chooseSaveFile(&window, &window, proposal,
                                     QStringLiteral("KMZ-Dateien (*.kmz)"),
                                     [&answer](std::optional<QString> chosen) { answer = chosen; });
        // chooseSaveFile() returns while the dialog is still open, and the answer comes later
        // through the callback. So the test can go on to operate the dialog.
        QVERIFY(!answer.has_value());
        auto* dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("KMZ-Dateien (*.kmz)")});
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("kmz"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(QDir(dialog->directory()).absolutePath(), qPath(folder));
        // This is the object name Qt gives the name field in its own file dialog. A native dialog
        // of the platform has no such child widget, so the test depends on Qt's.
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit != nullptr);
        QCOMPARE(nameEdit->text(), QStringLiteral("Urlaub in Zürich.kmz"));

        // A name typed without its extension gets the proposal's.
        nameEdit->setFocus();
        // The typed name then replaces the proposal instead of being added to it.
        nameEdit->selectAll();
        QTest::keyClicks(nameEdit, QStringLiteral("Reise"));
        QTest::keyClick(nameEdit, Qt::Key_Return);
        QTRY_VERIFY(answer.has_value());
        // "Reise" was typed; the folder is that of the proposal and ".kmz" comes from the default
        // suffix.
        QCOMPARE(*answer, std::optional<QString>(qPath(folder / "Reise.kmz")));

        // Without the reset the first answer would still be there, and the wait after Escape would
        // end at once.
        answer.reset();
        systemChooser.chooseSaveFile(&window, &window, proposal,
                                     QStringLiteral("KMZ-Dateien (*.kmz)"),
                                     [&answer](std::optional<QString> chosen) { answer = chosen; });
        dialog = waitForDialog<QFileDialog>();
        QVERIFY(dialog != nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        // The callback runs on a cancel too, with an empty value, so a caller is not left waiting.
        QVERIFY(!answer->has_value());
    }

#ifdef __linux__
    // The overview held at its reading of the photo (a gate in the kernel, see OpenGate): the
    // window shows its progress and stays responsive; "Abbrechen" or a new Start ends it, and
    // neither leaves a file.
    void stoppedOverviewLeavesNoFile_data() {
        QTest::addColumn<QString>("stoppedBy");
        QTest::newRow("Abbrechen") << QStringLiteral("overviewCancelButton");
        QTest::newRow("Start") << QStringLiteral("startButton");
    }

    void stoppedOverviewLeavesNoFile() {
        QFETCH(QString, stoppedBy);
        const fs::path photos = testFolder() / "Fotos";
        const fs::path photo = photos / "a.jpg";
        copyPhoto(photos, "be_north_east.jpg", "a.jpg");
        const fs::path out = testFolder() / "Ziel";
        fs::create_directory(out);
        preferences().store(qPath(photos));
        open();
        click(page(), "startButton");
        // The run opens the photo as well, so it has to be over before the gate goes up; otherwise
        // the conversion would be held and not the overview.
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);

        // From now on every open of the photo waits until released.
        OpenGate gate([photo](const fs::path& file) { return file == photo; });
        // A system that does not offer the gate skips the test with its reason instead of failing
        // it.
        if (gate.unavailable()) {
            QSKIP(gate.unavailable()->c_str());
        }
        QVERIFY2(gate.watch(photos), gate.unavailable()->c_str());

        saveChooser().willChoose(qPath(out / "a.kmz"));
        click(page(), "overviewSaveButton");
        QTRY_VERIFY(overviewRow(page()).isVisible());
        // From here the overview's thread stands still at the photo, so "0 von 1" and the visible
        // progress are a lasting state and not a moment the test has to catch.
        QVERIFY(gate.waitForHeld(1));
        QCOMPARE(overviewText(page()), QStringLiteral("Übersicht wird geschrieben: 0 von 1"));
        QVERIFY(child<QProgressBar>(page(), "overviewProgress")->isVisible());
        auto* cancel = child<QPushButton>(page(), "overviewCancelButton");
        QVERIFY(cancel->isVisible());
        QCOMPARE(cancel->text(), QStringLiteral("Abbrechen"));
        QVERIFY(cancel->isEnabled());
        QVERIFY(!saveAction(page()).isVisible());

        click(page(), stoppedBy.toLatin1().constData());
        if (stoppedBy == QStringLiteral("startButton")) {
            // At once, though the overview's thread still waits at the gate.
            QVERIFY(!overviewRow(page()).isVisible());
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        } else {
            // Cancelling is only a request: the button goes grey so that it cannot be pressed
            // twice, and the row stays until the held thread has moved on and ended. Start, in
            // contrast, hides the row at once.
            QVERIFY(!cancel->isEnabled());
            QVERIFY(overviewRow(page()).isVisible());
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!overviewRow(page()).isVisible(), 30000);
        }
        QVERIFY(saveAction(page()).isVisible());
        // A late message from the stopped overview would arrive in this time. It may neither bring
        // the row back nor open an error dialog.
        QVERIFY(settle());
        QVERIFY(!overviewRow(page()).isVisible());
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
        // Closing the window waits for every overview thread, an abandoned one too.
        close();
        // Looked at only after close(): earlier, a thread still running could yet create a file,
        // and an empty folder would prove nothing.
        QVERIFY(namesIn(out).isEmpty());
    }
#endif
};

}  // namespace fotokml

QTEST_MAIN(fotokml::OverviewTest)
#include "overview_test.moc"
