/*
 * Each test first calls runOverPhotos, which opens the screen and converts three photos, one for
 * each outcome. The test then finds a result line by its text, acts on it with mouse or keyboard,
 * and reads from the fake opener and the clipboard what was handed over. opener() and page() work
 * only once the screen is open, so the run must come first. Menus appear through the event loop,
 * so the tests wait for them instead of expecting them at once.
 */
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest>

#include "screen_fixture.h"

namespace fotokml {

using namespace testing;

namespace {

#ifdef Q_OS_MACOS
const QString kShowInFileManager = QStringLiteral("Im Finder zeigen");
#else
const QString kShowInFileManager = QStringLiteral("Im Dateimanager zeigen");
#endif

// The reference is valid whenever this returns, as child() ends the program if no such widget
// exists.
QAbstractItemView& resultView(MyHomePage& page) {
    return *child<QAbstractItemView>(page, "resultList");
}

// The line of the photo named `name`: "a.jpg Erfolgreich verarbeitet", or a line that ends with
// its path.
QModelIndex lineOf(MyHomePage& page, const QString& name) {
    const QStringList lines = resultLines(page);
    for (int row = 0; row < lines.size(); ++row) {
        // The characters added to the name keep longer names from matching: "a.jpg" finds "a.jpg
        // Erfolgreich verarbeitet" and a line ending in "/a.jpg", but not one ending in "/aa.jpg".
        // The first matching row wins.
        if (lines[row].startsWith(name + QLatin1Char(' ')) ||
            lines[row].endsWith(QLatin1Char('/') + name)) {
            return resultModel(page).index(row, 0);
        }
    }
    // An invalid index means that no line names the photo.
    return {};
}

// Where a point of the list's viewport lies in the window.
QPoint inWindow(MyHomePage& page, const QPoint& inViewport) {
    // mapTo needs an ancestor of the viewport as its target. The page is the window itself, so the
    // result can be sent to its window handle.
    return resultView(page).viewport()->mapTo(&page, inViewport);
}

QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        // QMenu keeps separators among its actions. They are left out, so the expected lists hold
        // just the entries a user can choose.
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

void clickAction(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            // The click goes through the menu's own mouse handling instead of calling trigger(),
            // so the menu must be showing. It may be gone afterwards, hence the return before
            // anything touches it or its actions again.
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no action ") + text));
}

}  // namespace

// What a result line opens: its context menu, by the mouse and by the menu key, and what each of
// its actions hands to the system; a double click and Return.
class ResultOpeningTest : public ScreenTest {
    Q_OBJECT

  private:
    // A run over a folder with a umlaut in its name: a.jpg written, b.jpg without geodata and
    // c.jpg unreadable.
    fs::path runOverPhotos() {
        const fs::path folder = testFolder() / "Fotos aus Zürich";
        copyPhoto(folder, "be_north_east.jpg", "a.jpg");
        copyPhoto(folder, "no_gps.jpg", "b.jpg");
        copyPhoto(folder, "truncated.jpg", "c.jpg");
        // The start button is pressed without choosing a folder, so the folder has to come from
        // the preferences. They must be stored before open().
        preferences().store(qPath(folder));
        open();
        click(page(), "startButton");
        // The lines are final only when no photo is pending and the summary has been redrawn. A
        // failure is fatal because QVERIFY returns without a value and cannot stand in a function
        // that returns a path.
        if (!QTest::qWaitFor([this] { return showsEndedRun(page()); }, 20000)) {
            qFatal("the run did not end");
        }
        // Widgets receive keyboard focus only in an active window, and the tests of the menu key
        // and of Return depend on that focus.
        page().activateWindow();
        if (!QTest::qWaitForWindowActive(&page())) {
            qFatal("the window did not become active");
        }
        return folder;
    }

    // Right-clicks the middle of `line`, through the window as the system delivers it.
    QMenu* rightClick(const QModelIndex& line) {
        const QPoint middle = resultView(page()).visualRect(line).center();
        // A click sent to the viewport widget would bring mouse events alone. Qt derives the
        // context menu event from a right click when the click arrives at the window.
        QTest::mouseClick(page().windowHandle(), Qt::RightButton, {}, inWindow(page(), middle));
        return waitForMenu();
    }

    // The context menu once it shows, or null after a while.
    QMenu* waitForMenu() {
        QMenu* menu = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The pointer is read anew on each pass, since the menu may not exist yet when the
                // wait begins.
                menu = page().state().resultLineMenu();
                return menu != nullptr && menu->isVisible();
            },
            5000);
        // A menu that exists but has not become visible in time counts as none.
        return shown ? menu : nullptr;
    }

  private slots:
    // handedTo names the one place that must receive `path`; the other two must stay untouched.
    // Only the first row expects a file other than the photo itself.
    void contextMenuOffersAndDoes_data() {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("handedTo");
        QTest::addColumn<QString>("path");
        QTest::newRow("written photo: its KML file") << "a.jpg"
                                                     << "KML-Datei öffnen"
                                                     << "openFile"
                                                     << "a.kml";
        QTest::newRow("written photo: the photo") << "a.jpg"
                                                  << "Foto öffnen"
                                                  << "openFile"
                                                  << "a.jpg";
        QTest::newRow("written photo: in the file manager")
            << "a.jpg" << kShowInFileManager << "showInFileManager"
            << "a.jpg";
        QTest::newRow("written photo: its path") << "a.jpg"
                                                 << "Pfad kopieren"
                                                 << "clipboard"
                                                 << "a.jpg";
        QTest::newRow("photo without geodata: the photo") << "b.jpg"
                                                          << "Foto öffnen"
                                                          << "openFile"
                                                          << "b.jpg";
        QTest::newRow("photo without geodata: in the file manager")
            << "b.jpg" << kShowInFileManager << "showInFileManager"
            << "b.jpg";
        QTest::newRow("unreadable photo: the photo") << "c.jpg"
                                                     << "Foto öffnen"
                                                     << "openFile"
                                                     << "c.jpg";
        QTest::newRow("unreadable photo: its path") << "c.jpg"
                                                    << "Pfad kopieren"
                                                    << "clipboard"
                                                    << "c.jpg";
    }

    void contextMenuOffersAndDoes() {
        QFETCH(QString, photo);
        QFETCH(QString, action);
        QFETCH(QString, handedTo);
        QFETCH(QString, path);
        const fs::path folder = runOverPhotos();
        // The clipboard outlives a single row, so it gets a known text first. Finding "before" at
        // the end proves that the action left it alone.
        QApplication::clipboard()->setText(QStringLiteral("before"));

        QMenu* menu = rightClick(lineOf(page(), photo));
        QVERIFY(menu != nullptr);
        QStringList offered{QStringLiteral("Foto öffnen"), kShowInFileManager,
                            QStringLiteral("Pfad kopieren")};
        // Only the photo that was written has a KML file to offer, and that entry comes first. The
        // comparison below covers the order as well as the texts.
        if (photo == QStringLiteral("a.jpg")) {
            offered.prepend(QStringLiteral("KML-Datei öffnen"));
        }
        QCOMPARE(actionTexts(*menu), offered);

        // The menu may be deleted when it closes. The QPointer then turns null, where a plain
        // pointer would dangle in the wait below.
        const QPointer<QMenu> open = menu;
        clickAction(*menu, action);
        QTRY_VERIFY(open == nullptr || !open->isVisible());
        // For the first row this is a.kml in the folder: opened() must hold just that path,
        // shown() must be empty and the clipboard must still say "before".
        const QString expected = qPath(folder / path.toStdString());
        QCOMPARE(opener().opened(),
                 handedTo == QStringLiteral("openFile") ? QStringList{expected} : QStringList{});
        QCOMPARE(opener().shown(), handedTo == QStringLiteral("showInFileManager")
                                       ? QStringList{expected}
                                       : QStringList{});
        QCOMPARE(QApplication::clipboard()->text(),
                 handedTo == QStringLiteral("clipboard") ? expected : QStringLiteral("before"));
    }

    // The menu key opens the menu of the current line, at that line.
    void menuKeyOpensTheMenuOfTheCurrentLine() {
        const fs::path folder = runOverPhotos();
        QAbstractItemView& view = resultView(page());
        const QModelIndex line = lineOf(page(), QStringLiteral("a.jpg"));
        // The window passes the event on to the focus widget, so the view needs the focus before
        // the event is sent, and the current index decides which line is meant.
        view.setFocus(Qt::TabFocusReason);
        view.setCurrentIndex(line);
        // The menu key as the platform delivers it (xcb, Windows): a context menu event from the
        // keyboard to the window, which hands it to the focus widget.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(page().windowHandle(), &menuKey);
        QMenu* menu = waitForMenu();
        QVERIFY(menu != nullptr);
        // value(0) gives an empty string for a menu without entries, so the check fails instead of
        // reading past the end.
        QCOMPARE(actionTexts(*menu).value(0), QStringLiteral("KML-Datei öffnen"));
        const QRect lineOnScreen(view.viewport()->mapToGlobal(view.visualRect(line).topLeft()),
                                 view.visualRect(line).size());
        QVERIFY2(menu->pos().y() >= lineOnScreen.top() && menu->pos().y() <= lineOnScreen.bottom(),
                 qPrintable(QStringLiteral("menu at %1, line %2 to %3")
                                .arg(menu->pos().y())
                                .arg(lineOnScreen.top())
                                .arg(lineOnScreen.bottom())));
        clickAction(*menu, QStringLiteral("KML-Datei öffnen"));
        QCOMPARE(opener().opened(), QStringList{qPath(folder / "a.kml")});
    }

    // A written photo opens its KML file; the other two, which have none, open the photo itself.
    void openingALine_data() {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("opened");
        QTest::newRow("written photo, double click") << "a.jpg"
                                                     << "double click"
                                                     << "a.kml";
        QTest::newRow("written photo, Return") << "a.jpg"
                                               << "Return"
                                               << "a.kml";
        QTest::newRow("written photo, Enter") << "a.jpg"
                                              << "Enter"
                                              << "a.kml";
        QTest::newRow("photo without geodata, double click") << "b.jpg"
                                                             << "double click"
                                                             << "b.jpg";
        QTest::newRow("photo without geodata, Return") << "b.jpg"
                                                       << "Return"
                                                       << "b.jpg";
        QTest::newRow("unreadable photo, double click") << "c.jpg"
                                                        << "double click"
                                                        << "c.jpg";
    }

    void openingALine() {
        QFETCH(QString, photo);
        QFETCH(QString, gesture);
        QFETCH(QString, opened);
        const fs::path folder = runOverPhotos();
        QAbstractItemView& view = resultView(page());
        const QModelIndex line = lineOf(page(), photo);
        // An invalid index has no rectangle to click on, so the test stops here.
        QVERIFY(line.isValid());
        if (gesture == QStringLiteral("double click")) {
            // Item views take mouse events on their viewport but key events on the view itself,
            // hence the different targets.
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(line).center());
        } else {
            view.setFocus(Qt::TabFocusReason);
            view.setCurrentIndex(line);
            // Qt tells the main Return key from Enter on the keypad, so both need a row.
            QTest::keyClick(&view,
                            gesture == QStringLiteral("Return") ? Qt::Key_Return : Qt::Key_Enter);
        }
        // The list must hold exactly one entry, so a gesture that opened the file twice would
        // fail.
        QCOMPARE(opener().opened(), QStringList{qPath(folder / opened.toStdString())});
        QVERIFY(opener().shown().isEmpty());
        QVERIFY(page().state().resultLineMenu() == nullptr);
    }

    // Below the last line there is nothing to open.
    void nothingBesideTheLines() {
        runOverPhotos();
        QAbstractItemView& view = resultView(page());
        const QModelIndex last = resultModel(page()).index(resultModel(page()).rowCount() - 1, 0);
        const QPoint below(view.viewport()->width() / 2, view.visualRect(last).bottom() + 20);
        // The point must still lie within the viewport: with the last line ending at y 59 it is at
        // 79. Further down, the clicks would miss the list and the test would prove nothing.
        QVERIFY(below.y() < view.viewport()->height());
        QTest::mouseClick(page().windowHandle(), Qt::RightButton, {}, inWindow(page(), below));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, below);
        // There is no event to wait for when nothing should happen. This gives a menu that was
        // wrongly asked for the time to appear before the checks.
        QVERIFY(settle());
        QVERIFY(page().state().resultLineMenu() == nullptr);
        QVERIFY(opener().opened().isEmpty());
    }
};

}  // namespace fotokml

QTEST_MAIN(fotokml::ResultOpeningTest)
#include "result_opening_test.moc"
