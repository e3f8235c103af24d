/*
 * Checks the home window by looking up its widgets by object name and examining their texts,
 * geometry and grabbed pixels. A page is opened before each test; a test that needs a chosen
 * folder stores it in the preferences and calls open() again, since the folder has to be in place
 * before the page is built. Colours are compared with those of appColorScheme(), and images with
 * one another where only a difference or a match counts. Path shortening is tested twice:
 * elidePath() directly with measured widths, and through the label that draws it. Slots ending in
 * _data supply the rows for the slot of the same name.
 */
#include <QCheckBox>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include "screen_fixture.h"
#include "ui/color_scheme.h"
#include "ui/path_label.h"
#include "ui/primary_button.h"

namespace fotokml {

using namespace testing;

namespace {

// Lets a rich text be compared by what a reader sees: tags vanish and escaped characters come back
// as themselves, so the tool tip's markup does not matter to the test.
QString plainText(const QString& richText) {
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Pixels of `image` that are exactly `colour`, per row: the rows that hold any, and how many.
int rowsWith(const QImage& image, const QColor& colour) {
    // The break leaves a row at its first match, so a row with one such pixel counts as much as a
    // full one: the result is a height, not an area. Blended pixels at a smooth edge are not an
    // exact match and do not count.
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

}  // namespace

// The screen's elements, top to bottom, with their texts and styles.
class HomeScreenTest : public ScreenTest {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and each data row. It takes the place of the
    // base's init(), which therefore has to be called by hand, and before open().
    void init() {
        ScreenTest::init();
        open();
    }

    void elementsTopToBottom() {
        MyHomePage& page = this->page();
        auto* header = child<QWidget>(page, "headerBar");
        auto* title = child<QLabel>(page, "titleLabel");
        auto* credit = child<QLabel>(page, "creditLabel");
        QCOMPARE(title->text(), QStringLiteral("Fotos in KML-Dateien umwandeln"));
        QCOMPARE(credit->text(), QStringLiteral("Bereitgestellt von fotokml"));
        QVERIFY(credit->font().bold());
        QCOMPARE(credit->font().pointSize(), 12);
        // alignment() also carries the vertical flags, so the horizontal one is picked out with &
        // instead of comparing the whole value.
        QVERIFY(title->alignment() & Qt::AlignHCenter);
        QVERIFY(credit->alignment() & Qt::AlignHCenter);
        // geometry() is relative to the parent, so this comparison has a meaning only while both
        // labels share one. The widgets further down are mapped to the page first.
        QVERIFY(title->geometry().bottom() <= credit->geometry().top());

        auto* caption = child<QLabel>(page, "directoryCaption");
        QCOMPARE(caption->text(), QStringLiteral("Verzeichnis auswählen:"));
        QVERIFY(caption->font().bold());
        QCOMPARE(caption->font().pointSize(), 16);

        auto* folderRow = child<QWidget>(page, "folderRow");
        QCOMPARE(shownDirectory(page), QStringLiteral("Kein Verzeichnis ausgewählt"));
        auto* folderButton = child<QToolButton>(page, "selectDirectoryButton");
        QVERIFY(!folderButton->icon().isNull());
        QVERIFY(folderButton->text().isEmpty());
        QVERIFY(folderButton->isEnabled());
        // At the row's right end.
        QVERIFY(folderButton->geometry().right() >
                child<QLabel>(page, "selectedDirectoryLabel")->geometry().right());

        auto* box = child<QCheckBox>(page, "includeSubdirectoriesBox");
        auto* boxText = child<QLabel>(page, "includeSubdirectoriesLabel");
        QVERIFY(box->text().isEmpty());
        QVERIFY(!box->isChecked());
        QCOMPARE(boxText->text(), QStringLiteral("Unterverzeichnisse durchsuchen"));
        QVERIFY(!boxText->font().bold());
        // A buddy would receive the focus through the label's mnemonic. The text has to stay
        // inert, for the mouse as well: see textBesideTheBoxDoesNotToggleIt().
        QVERIFY(boxText->buddy() == nullptr);
        QVERIFY(box->mapTo(&page, QPoint()).x() < boxText->mapTo(&page, QPoint()).x());

        auto* start = child<QPushButton>(page, "startButton");
        QCOMPARE(start->text(), QStringLiteral("Start"));
        QVERIFY(start->isEnabled());

        auto* resultFrame = child<QWidget>(page, "resultFrame");
        QCOMPARE(resultModel(page).rowCount(), 0);

        // Top to bottom, in this order.
        const auto top = [&page](QWidget* widget) { return widget->mapTo(&page, QPoint()).y(); };
        // Gives the first row below the widget, one more than QRect::bottom(), so neighbours that
        // touch still pass the <= checks. A widget at y 10 with height 20 covers rows 10 to 29 and
        // yields 30; the next one may start at 30.
        const auto bottom = [&page](QWidget* widget) {
            return widget->mapTo(&page, QPoint(0, widget->height())).y();
        };
        QCOMPARE(top(header), 0);
        QVERIFY(bottom(header) <= top(caption));
        QVERIFY(bottom(caption) <= top(folderRow));
        QVERIFY(bottom(folderRow) <= top(box));
        QVERIFY(bottom(box) <= top(start));
        QVERIFY(bottom(start) <= top(resultFrame));
        // The header spans the window.
        QCOMPARE(header->width(), page.width());
    }

    void resultListTakesTheRemainingHeight() {
        MyHomePage& page = this->page();
        auto* resultFrame = child<QWidget>(page, "resultFrame");
        // Worked out anew at each call, so the second check sees the geometry after the resize.
        const auto bottomGap = [&] {
            return page.height() - resultFrame->mapTo(&page, QPoint(0, resultFrame->height())).y();
        };
        QVERIFY(bottomGap() <= 20);
        const int before = resultFrame->height();
        // The frame has to gain all 200 pixels; if another widget took a share, it would end up
        // below before + 200. The comparison is retried because the layout may follow the resize
        // only through the event loop.
        page.resize(page.width(), page.height() + 200);
        QTRY_COMPARE(resultFrame->height(), before + 200);
        QVERIFY(bottomGap() <= 20);
        // It scrolls: the list is a scrolling view of its own.
        QVERIFY(child<QAbstractItemView>(page, "resultList")->verticalScrollBarPolicy() !=
                Qt::ScrollBarAlwaysOff);
    }

    void framesHaveThinRoundedBorders_data() {
        // QFETCH finds the column by this name and needs the same type. The text given to newRow()
        // names the row in a failure report.
        QTest::addColumn<QString>("frame");
        QTest::newRow("folder row") << QStringLiteral("folderRow");
        QTest::newRow("result list") << QStringLiteral("resultFrame");
    }

    void framesHaveThinRoundedBorders() {
        QFETCH(QString, frame);
        auto* widget = page().findChild<QWidget*>(frame);
        QVERIFY(widget != nullptr);
        const QImage image = widget->grab().toImage();
        const QColor outline = appColorScheme().outline;
        // Adds up the differences of the three channels, which leaves room for a line blended
        // slightly with its surroundings. Differences of 10, 10 and 10 make 30 and pass; 15, 15
        // and 15 make 45 and do not.
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <
                   40;
        };
        // The size is taken from the image, not the widget, because a grab is in device pixels and
        // may be larger on a scaled screen.
        const int w = image.width();
        const int h = image.height();
        // A one-pixel border along the edges...
        QVERIFY(near(image.pixelColor(w / 2, 0), outline));
        QVERIFY(near(image.pixelColor(0, h / 2), outline));
        QVERIFY(near(image.pixelColor(w / 2, h - 1), outline));
        // Row 2 has to be clear of the outline again, so a border three pixels thick would fail
        // here.
        QVERIFY(!near(image.pixelColor(w / 2, 2), outline));
        // ...that does not reach into the corners.
        QVERIFY(!near(image.pixelColor(0, 0), outline));
        QVERIFY(!near(image.pixelColor(w - 1, h - 1), outline));
    }

    // The box stands out from the window as WCAG 2.1 asks of a control (3:1), and wears the
    // scheme's blue when ticked.
    void checkboxIsDrawnInTheSchemeColours() {
        auto* box = child<QCheckBox>(page(), "includeSubdirectoriesBox");
        const QColor window = page().palette().color(QPalette::Window);
        // Starts from white and replaces it only by something darker, so an image that is white
        // throughout yields white. Each call grabs the box again.
        const auto darkest = [box] {
            const QImage image = box->grab().toImage();
            QColor result = Qt::white;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixelColor(x, y).lightness() < result.lightness()) {
                        result = image.pixelColor(x, y);
                    }
                }
            }
            return result;
        };
        // While the box is unticked there is no tick to be measured by mistake: the darkest pixel
        // belongs to the drawing of the empty box.
        QVERIFY2(contrast(darkest(), window) >= 3, qPrintable(darkest().name()));

        click(page(), "includeSubdirectoriesBox");
        const QImage ticked = box->grab().toImage();
        const QColor primary = appColorScheme().primary;
        // Only exact matches count, so pixels blended at the edges are left out. Exactly 20 would
        // still fail.
        int blue = 0;
        for (int y = 0; y < ticked.height(); ++y) {
            for (int x = 0; x < ticked.width(); ++x) {
                blue += ticked.pixelColor(x, y) == primary ? 1 : 0;
            }
        }
        QVERIFY(blue > 20);
    }

    void textBesideTheBoxDoesNotToggleIt() {
        MyHomePage& page = this->page();
        auto* box = child<QCheckBox>(page, "includeSubdirectoriesBox");
        // Connected before the click, the spy also notices a box that toggles twice and ends up
        // unticked, which isChecked() alone would miss.
        QSignalSpy toggled(box, &QCheckBox::toggled);
        click(page, "includeSubdirectoriesLabel");
        // A toggle would come with the click or from an event it posted: let those pass.
        QVERIFY(settle());
        QCOMPARE(toggled.size(), 0);
        QVERIFY(!box->isChecked());
        QVERIFY(!page.state().includeSubdirectories());

        // The counter-check: the same kind of click on the box itself does toggle it, and the
        // page's state follows both ways. Without it the checks above would also pass if no click
        // ever arrived.
        click(page, "includeSubdirectoriesBox");
        QVERIFY(box->isChecked());
        QVERIFY(page.state().includeSubdirectories());
        click(page, "includeSubdirectoriesBox");
        QVERIFY(!box->isChecked());
        QVERIFY(!page.state().includeSubdirectories());
    }

    void controlsStayEnabledDuringARun() {
        // Photo and stored folder have to be there before open(); the page from init() was built
        // without them.
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();

        // Set before the click, the gate keeps the worker from finishing the photo, so the line is
        // still pending while the controls are examined. Otherwise a quick conversion could be
        // over before the checks.
        WorkerGate gate(page().state().conversion().queue());
        click(page(), "startButton");
        QCOMPARE(resultModel(page()).rowCount(), 1);
        QCOMPARE(page().state().files().front().message, kStatusPending);
        for (const char* name :
             {"selectDirectoryButton", "includeSubdirectoriesBox", "startButton"}) {
            QVERIFY2(child<QWidget>(page(), name)->isEnabled(), name);
        }
        // The line can leave its pending text only after this, so the release has to come before
        // the wait for the result.
        gate.release();
        QTRY_COMPARE(resultLines(page()),
                     QStringList{QStringLiteral("a.jpg Erfolgreich verarbeitet")});
    }

    void elidePathKeepsTheEnd_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        const QString path = QStringLiteral("/Users/anna/Bilder/Urlaub 2023/Tag 3/Nachmittag");
        // The widths are measured in the application's font instead of being written down as
        // pixels, so the rows hold whatever font the machine has. The test builds its metrics from
        // the same font.
        const QFontMetrics metrics(QApplication::font());
        const auto widthOf = [&metrics](const QString& text) {
            return metrics.horizontalAdvance(text);
        };
        // The width is exactly that of the path, so this row also shows that the limit itself
        // still counts as fitting.
        QTest::newRow("fits") << path << widthOf(path) << path;
        // Only "anna" gives way to the ellipsis. The width is that of the shortened text, so the
        // full path no longer fits as long as the name is wider than the ellipsis.
        QTest::newRow("one name left out")
            << path << widthOf(QStringLiteral("/Users/…/Bilder/Urlaub 2023/Tag 3/Nachmittag"))
            << QStringLiteral("/Users/…/Bilder/Urlaub 2023/Tag 3/Nachmittag");
        // Two pixels to spare change nothing: they are too few to bring "Urlaub 2023/" back.
        QTest::newRow("room for the last two names")
            << path << widthOf(QStringLiteral("/Users/…/Tag 3/Nachmittag")) + 2
            << QStringLiteral("/Users/…/Tag 3/Nachmittag");
        QTest::newRow("room for the last name only")
            << path << widthOf(QStringLiteral("/Users/…/Nachmittag"))
            << QStringLiteral("/Users/…/Nachmittag");
        // Too narrow for "/Users/…/Nachmittag", so the first folder goes as well and the last name
        // stays whole.
        QTest::newRow("no room for the first folder")
            << path << widthOf(QStringLiteral("…/Nachmittag")) << QStringLiteral("…/Nachmittag");
        // The last name has 84 characters, 80 times x and "Ende". To fit into 200 pixels each
        // could take little more than 2, so no form with the whole name fits and the expected text
        // is Qt's own cut through the middle.
        const QString longName =
            QStringLiteral("/a/b/") + QString(80, QLatin1Char('x')) + QStringLiteral("Ende");
        QTest::newRow("a last name too long: cut in its middle")
            << longName << 200 << metrics.elidedText(longName, Qt::ElideMiddle, 200);
    }

    void elidePathKeepsTheEnd() {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(QString, expected);
        const QFontMetrics metrics(QApplication::font());
        const QString shown = elidePath(path, metrics, width);
        QCOMPARE(shown, expected);
        // Whatever form was chosen must keep to the width, also in the row whose expected text
        // comes from elidedText().
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
    }

    // A long folder path in the row at the window's first size: its start and its last folders
    // on the screen, the whole path in the tool tip and for the screen reader.
    void longFolderPathIsShortenedInTheMiddle() {
        TempDir root;
        fs::path folder = root.path();
        // The path grows by depth, not by one huge name: "Ferien im Süden, Woche 0" is 25 bytes in
        // UTF-8, 26 with its separator, far below the usual limit of 255 for a single name.
        for (int i = 0; folder.string().size() < 300; ++i) {
            folder /= "Ferien im Süden, Woche " + std::to_string(i);
        }
        folder /= "Letzter Tag";
        fs::create_directories(folder);
        preferences().store(qPath(folder));
        open();

        auto* label = child<QLabel>(page(), "selectedDirectoryLabel");
        // The label keeps the whole path as its text and shortens it only when painting. That is
        // why the shown form is worked out again below, from the label's own font and the width
        // inside its margins.
        QCOMPARE(label->text(), qPath(folder));
        QCOMPARE(plainText(label->toolTip()), qPath(folder));
        // The row did not grow to the path's width.
        QVERIFY(page().width() <= 900);
        const QString shown =
            elidePath(label->text(), label->fontMetrics(), label->contentsRect().width());
        QVERIFY2(shown.endsWith(QStringLiteral("/Letzter Tag")), qPrintable(shown));
        // Holds only where TempDir creates its folder below /tmp.
        QVERIFY2(shown.startsWith(QStringLiteral("/tmp/…/")), qPrintable(shown));

        // What the label draws is that text, not the path cut at the right edge.
        auto* reference = new QLabel(shown, label->parentWidget());
        // With the same parent, alignment and geometry, the text is what can still differ between
        // the two labels, so equal images mean equal text.
        reference->setAlignment(label->alignment());
        reference->setGeometry(label->geometry());
        reference->show();
        QCOMPARE(label->grab().toImage(), reference->grab().toImage());
        // The parent would otherwise keep the extra label on the page. If the comparison fails,
        // the test returns before this line and the parent deletes it.
        delete reference;
    }

    void startIsTheRaisedMainAction() {
        auto* start = child<QPushButton>(page(), "startButton");
        const ColorScheme& scheme = appColorScheme();
        // The reference for the other states, grabbed before any event has been sent to the
        // button.
        const QImage normal = start->grab().toImage();

        // A pill in the primary colour, at least as tall as the folder row's text, with its label
        // in the colour on primary.
        const int textHeight =
            child<QLabel>(page(), "selectedDirectoryLabel")->fontMetrics().height();
        QVERIFY2(rowsWith(normal, scheme.primary) >= textHeight,
                 qPrintable(QString::number(rowsWith(normal, scheme.primary))));
        QVERIFY(rowsWith(normal, scheme.onPrimary) > 0);
        QVERIFY(contrast(scheme.onPrimary, scheme.primary) >= 4.5);
        // Raised: a shadow under the pill, darker than the window around it.
        const QColor window = page().palette().color(QPalette::Window);
        // Three rows from the bottom, in the middle, lies the shadow and no longer the pill. The
        // check against the primary colour keeps a pill that reaches down here from passing as its
        // own shadow.
        const QColor below = normal.pixelColor(normal.width() / 2, normal.height() - 3);
        QVERIFY2(below.lightness() < window.lightness() && below != scheme.primary,
                 qPrintable(below.name()));

        // Hover, press and keyboard focus each look different from the others.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), start->mapToGlobal(QPointF(5, 5)));
        // Puts the button into its hover state without moving the real pointer: underMouse() reads
        // this attribute, and the event tells the widget.
        start->setAttribute(Qt::WA_UnderMouse, true);
        QApplication::sendEvent(start, &enter);
        const QImage hovered = start->grab().toImage();
        // setDown() changes the look without emitting clicked(), so no run starts. The button is
        // still hovered here, as it would be under a real press.
        start->setDown(true);
        const QImage pressed = start->grab().toImage();
        start->setDown(false);
        start->setAttribute(Qt::WA_UnderMouse, false);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(start, &leave);
        // Back to the first image: neither hover nor press may linger, or it would colour the
        // focus image below.
        QCOMPARE(start->grab().toImage(), normal);
        // hasFocus() is true only in the active window, so the tabs have to wait for the
        // activation.
        start->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page()));
        // Four stops in the tab order: Start comes within them.
        for (int i = 0; i < 4 && !start->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page(),
                            Qt::Key_Tab);
        }
        QVERIFY(start->hasFocus());
        const QImage focused = start->grab().toImage();
        // Four states make six pairs. A failure names the two that look alike by index: "1 2"
        // stands for hovered and pressed.
        const QList<QImage> states{normal, hovered, pressed, focused};
        for (qsizetype a = 0; a < states.size(); ++a) {
            for (qsizetype b = a + 1; b < states.size(); ++b) {
                QVERIFY2(states[a] != states[b], qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
            }
        }
        // Pressed, it sinks: no shadow under it.
        QCOMPARE(pressed.pixelColor(pressed.width() / 2, pressed.height() - 2), window);
    }

    void linesDoNothingWhenClicked() {
        copyPhoto(testFolder(), "no_gps.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();
        click(page(), "startButton");
        QTRY_COMPARE(resultModel(page()).rowCount(), 1);

        auto* list = child<QAbstractItemView>(page(), "resultList");
        const QModelIndex line = list->model()->index(0, 0);
        // visualRect() is in the viewport's coordinates, and the viewport is what receives the
        // mouse in a scrolling view, so the clicks go there and not to the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(line).center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(line).center());
        QVERIFY(!list->selectionModel()->hasSelection());
        // Without these flags the view can neither select nor edit the line, by keyboard as little
        // as by mouse.
        QVERIFY(!(line.flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

}  // namespace fotokml

// Supplies main() with a QApplication and runs the private slots. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(fotokml::HomeScreenTest)
#include "home_screen_test.moc"
