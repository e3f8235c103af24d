/*
 * Checks the result list from three sides: the free functions that order and word its lines, the
 * model behind the view, and what the view really paints, scrolls and measures. Some tests run a
 * real conversion on copied photos, others push records straight into the page state's file list
 * and call requestRedraw(), which the model answers later from the event loop. For that reason row
 * counts are awaited with QTRY macros before an index is used. The helpers at the top build
 * records, count red pixels and record which rows a view asks for. Lines without success come
 * first, in bold red, so expected row numbers follow from how many such records a test creates.
 */
#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "conversion/files/listing.h"
#include "screen_fixture.h"
#include "ui/display_list.h"

namespace fotokml {

using namespace testing;

namespace {

// A run's photo list from a pattern: '+' a success, '-' a record without one.
std::vector<ProcessedFile> filesOf(const QString& pattern) {
    // Each path carries the record's position in the pattern, so "+-" gives /photos/0.jpg with a
    // success and /photos/1.jpg left as constructed.
    std::vector<ProcessedFile> files;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        ProcessedFile file{"/photos/" + std::to_string(i) + ".jpg"};
        if (pattern[i] == QLatin1Char('+')) {
            setOutcome(file, Outcome::Written);
        }
        files.push_back(std::move(file));
    }
    return files;
}

// Reduces a tooltip's rich text to the characters a reader sees, with entities decoded and tags
// dropped. Markup that was not escaped would therefore vanish here and make a comparison with the
// plain line fail.
QString plainText(const QString& richText) {
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// A line without a font of its own yields an invalid variant, which converts to a default QFont,
// so ordinary lines count as not bold.
bool isBold(const QModelIndex& line) {
    return line.data(Qt::FontRole).value<QFont>().bold();
}

// Tells red by proportion, not by one exact colour, so that darker and lighter reds pass. (200,
// 99, 99) counts, since 99 is below 100, while (200, 100, 0) does not. Black, white and grey fail
// because their channels are equal, and so do the pale edge pixels of red letters on white: (227,
// 127, 127) has green above 113.
bool isRed(const QColor& colour) {
    return colour.red() > 120 && colour.green() < colour.red() / 2 &&
           colour.blue() < colour.red() / 2;
}

// Pixels of the red text in `line`'s row, as the view draws it.
int redPixels(QAbstractItemView& view, const QModelIndex& line) {
    // Grabbing the viewport runs the view's own painting, so this sees what the delegate draws and
    // not only what the model's roles promise.
    const QImage image = view.viewport()->grab(view.visualRect(line)).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += isRed(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// Red pixels in `image` (or in its `area`).
int redPixels(const QImage& image, QRect area = {}) {
    // A null rectangle, the default, stands for the whole image. A given area is in image pixels,
    // which equal the view's coordinates only at a device pixel ratio of one.
    if (area.isNull()) {
        area = image.rect();
    }
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the inclusive
    // comparisons.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += isRed(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The red pixels of `text` drawn on one line, however long, in `font` and `colour`: what a line
// that shows its whole text puts on the screen, wherever it breaks it.
int redPixelsOfWholeText(const QString& text, const QFont& font, const QColor& colour,
                         const QColor& background) {
    const QFontMetrics metrics(font);
    // The margins, 10 pixels at each side and 5 above and below, keep glyphs that reach past their
    // advance or line height from being cut off and lowering the count.
    QImage image(metrics.horizontalAdvance(text) + 20, metrics.height() + 10,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(colour);
    // drawText() with a point takes the baseline, so the ascent is added to the top margin.
    painter.drawText(QPoint(10, 5 + metrics.ascent()), text);
    // The painter must be finished with the image before its pixels are read.
    painter.end();
    return redPixels(image);
}

// A folder of nested folders whose path is about `length` characters long.
fs::path longFolder(const fs::path& root, std::size_t length) {
    fs::path folder = root;
    // Nesting many short names gives a long path while each name stays well below the usual file
    // name limits. One level adds 29 characters while the number has one digit, so the result
    // reaches `length` and passes it by less than one level. A root that is already long enough
    // comes back unchanged.
    for (int i = 0; folder.string().size() < length; ++i) {
        folder /= "Urlaub in den Bergen, Teil " + std::to_string(i);
    }
    fs::create_directories(folder);
    return folder;
}

// Counts what the view asks of the list's model.
class CountingProxy : public QIdentityProxyModel {
  public:
    // The row is noted before the call is passed on. A view asks for several roles of one line,
    // and the set counts that line once.
    QVariant data(const QModelIndex& index, int role) const override {
        rows.insert(index.row());
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because data() is const. A test clears it right before the painting it wants to
    // measure.
    mutable QSet<int> rows;
};

}  // namespace

// The result list: the display order, the lines' texts and styles over a real run, and its cost
// with a hundred thousand photos.
class ResultListTest : public ScreenTest {
    Q_OBJECT

  private slots:
    // Qt Test runs this function first and then the test of the same name once for each row.
    // QFETCH must use the column names and types declared here.
    void displayOrderPutsRecordsWithoutSuccessFirst_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("empty") << QString() << QList<int>{};
        QTest::newRow("all without success") << QStringLiteral("---") << QList<int>{0, 1, 2};
        QTest::newRow("all successful") << QStringLiteral("+++") << QList<int>{0, 1, 2};
        QTest::newRow("success first in the list") << QStringLiteral("+-") << QList<int>{1, 0};
        QTest::newRow("mixed, listing order kept in each group")
            << QStringLiteral("+-+--+-") << QList<int>{1, 3, 4, 6, 0, 2, 5};
    }

    void displayOrderPutsRecordsWithoutSuccessFirst() {
        QFETCH(QString, pattern);
        QFETCH(QList<int>, expected);
        const std::vector<ProcessedFile> files = filesOf(pattern);
        const std::vector<std::uint32_t> order = displayOrder(files);
        // The order holds indices into the record list, converted only so that QCOMPARE can
        // compare and print them. For "+-+--+-" the records without success are 1, 3, 4 and 6,
        // followed by the successes 0, 2 and 5.
        QCOMPARE(QList<int>(order.begin(), order.end()), expected);
    }

    void lineTexts_data() {
        // Paths are kept as bytes because a file name need not be valid UTF-8; a QString column
        // would have lost the broken byte before the code under test saw it.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success: file name and status")
            << QByteArray("/a/b/c.jpg") << true << kStatusSuccess
            << QStringLiteral("c.jpg Erfolgreich verarbeitet");
        QTest::newRow("not yet processed: status and full path")
            << QByteArray("/a/b/c.jpg") << false << kStatusPending
            << QStringLiteral("Keine Geodaten enthalten /a/b/c.jpg");
        QTest::newRow("no geodata")
            << QByteArray("/a/b/IMG_1.JPG") << false << kStatusNoGeoData
            << QStringLiteral("Datei enthält keine Geodaten /a/b/IMG_1.JPG");
        QTest::newRow("failure")
            << QByteArray("/a/b/c.jpg") << false
            << QStringLiteral(
                   "Fehler beim Verarbeiten: Datei „/a/b/c.kml“ kann nicht geschrieben "
                   "werden: Zugriff verweigert")
            << QStringLiteral(
                   "Fehler beim Verarbeiten: Datei „/a/b/c.kml“ kann nicht geschrieben "
                   "werden: Zugriff verweigert /a/b/c.jpg");
        // Only the escape byte becomes U+FFFD; the harmless "[2J" after it stays readable. As this
        // line is a success, the folder is left out.
        QTest::newRow("terminal escape in a file name")
            << QByteArray("/a/x\x1b[2Jy.jpg") << true << kStatusSuccess
            << QStringLiteral("x\uFFFD[2Jy.jpg Erfolgreich verarbeitet");
        // The line break sits in the folder, so the record must be one without success: only those
        // lines show the full path.
        QTest::newRow("line break in a folder name")
            << QByteArray("/a/two\nlines/c.jpg") << false << kStatusNoGeoData
            << QStringLiteral("Datei enthält keine Geodaten /a/two\uFFFDlines/c.jpg");
        // The byte 0xFF occurs nowhere in valid UTF-8, so decoding must put the replacement
        // character in its place.
        QTest::newRow("broken UTF-8 in a file name")
            << QByteArray("/a/\xff.jpg") << false << kStatusNoGeoData
            << QStringLiteral("Datei enthält keine Geodaten /a/\uFFFD.jpg");
    }

    void lineTexts() {
        QFETCH(QByteArray, path);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        ProcessedFile file{path.toStdString()};
        // Success flag and message are set directly, while the outcome keeps its initial value in
        // every row. The expected texts thus depend on path, flag and message alone.
        file.success = success;
        file.message = message;
        QCOMPARE(displayLine(file), expected);
    }

    void runLinesEndInOrderWithTextsAndStyles() {
        // Seven photos: three end as successes (IMG_0001.JPG, second.jpeg and the name with a tab)
        // and four without one. The row limit further down relies on this split, so adding a photo
        // means changing both.
        copyPhoto(testFolder(), "be_north_east.jpg", "IMG_0001.JPG");
        copyPhoto(testFolder(), "no_gps.jpg", "no_gps.jpg");
        copyPhoto(testFolder(), "le_south_west.jpg", "second.jpeg");
        copyPhoto(testFolder(), "truncated.jpg", "broken.jpg");
        copyPhoto(testFolder(), "text.jpg", "notes.jpg");
        copyPhoto(testFolder(), "be_north_east.jpg", "tab\there.jpg");
        copyPhoto(testFolder(), "no_gps.jpg", "\xff.jpg");
        // The run takes its folder from the stored preferences; no folder is chosen in the page,
        // so this comes before open().
        preferences().store(qPath(testFolder()));
        open();
        QAbstractItemModel& model = resultModel(page());
        // Attached before the run, so the model's signals and indexes are checked for consistency
        // through every reset and change, and a violation fails this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        StdoutCapture console;
        click(page(), "startButton");
        // A reference to the live list, which the run goes on to update. The count is checked
        // straight after the click, so the start has to fill the list before the worker's results
        // arrive.
        const std::vector<ProcessedFile>& files = page().state().files();
        QCOMPARE(files.size(), std::size_t{7});
        // Real photos are read here, so the limit is 20 seconds instead of the macro's default
        // five.
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        programLines(console);

        // The run's list keeps the listing order.
        const std::vector<ProcessedFile> listed =
            listFilesRecursively(testFolder().string(), false);
        QCOMPARE(files.size(), listed.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            QCOMPARE(files[i].file, listed[i].file);
        }

        const QString folder = qPath(testFolder()) + QLatin1Char('/');
        const auto expectedLine = [&folder](const ProcessedFile& file) -> QString {
            // Cuts off the folder and its slash. Decoding also turns the 0xFF byte of one name
            // into U+FFFD, but it keeps a tab, which is why the tab is replaced separately below.
            const QString name = QString::fromStdString(file.file).mid(folder.size());
            if (file.success) {
                return name + QStringLiteral(" Erfolgreich verarbeitet");
            }
            return file.message + QLatin1Char(' ') + folder + name;
        };
        QStringList expected;
        // Two passes over the listing, first the records without success and then the successes,
        // give the expected order without calling displayOrder().
        for (const bool success : {false, true}) {
            for (const ProcessedFile& file : files) {
                if (file.success == success) {
                    expected << expectedLine(file).replace(QLatin1Char('\t'), QChar(0xFFFD));
                }
            }
        }
        QStringList lines = resultLines(page());
        QCOMPARE(lines, expected);
        // The expected lines above are built from each record's own message and would accept any
        // wording, so the fixed texts are pinned here.
        QVERIFY(lines.contains(QStringLiteral("IMG_0001.JPG Erfolgreich verarbeitet")));
        QVERIFY(lines.contains(QStringLiteral("second.jpeg Erfolgreich verarbeitet")));
        QVERIFY(lines.contains(QStringLiteral("tab\uFFFDhere.jpg Erfolgreich verarbeitet")));
        QVERIFY(lines.contains(QStringLiteral("Datei enthält keine Geodaten ") + folder +
                               QStringLiteral("no_gps.jpg")));
        QVERIFY(lines.contains(QStringLiteral("Datei enthält keine Geodaten ") + folder +
                               QStringLiteral("\uFFFD.jpg")));
        // A text file with a photo's extension counts as a photo without geodata, not as a
        // failure.
        QVERIFY(lines.contains(QStringLiteral("Datei enthält keine Geodaten ") + folder +
                               QStringLiteral("notes.jpg")));
        // The reason's wording is the Exif reader's; the line holds the status and the path.
        const QString unreadable = QStringLiteral("Fehler beim Verarbeiten: Exif-Daten von „") +
                                   folder +
                                   QStringLiteral("broken.jpg“ können nicht gelesen werden: ");
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(unreadable) &&
                   line.endsWith(QLatin1Char(' ') + folder + QStringLiteral("broken.jpg"));
        }));

        // Red and bold above, the list's normal style below; in the model and on the screen.
        auto* view = child<QAbstractItemView>(page(), "resultList");
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex line = model.index(row, 0);
            // Four photos ended without success and fill rows 0 to 3; the successes are rows 4 to
            // 6.
            const bool failure = row < 4;
            QCOMPARE(isBold(line), failure);
            const QVariant foreground = line.data(Qt::ForegroundRole);
            // A normal line must give no colour at all, so that the view falls back to its own
            // text colour.
            QCOMPARE(foreground.isValid(), failure);
            if (failure) {
                QVERIFY(isRed(foreground.value<QBrush>().color()));
                // Well above zero, to show that the text itself was painted red and not a stray
                // pixel or two.
                QVERIFY2(redPixels(*view, line) > 20, qPrintable(lines[row]));
            } else {
                QCOMPARE(redPixels(*view, line), 0);
            }
        }
    }

    void pendingRecordsStartAmongTheRedLines() {
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        copyPhoto(testFolder(), "le_south_west.jpg", "b.jpg");
        preferences().store(qPath(testFolder()));
        open();
        QAbstractItemModel& model = resultModel(page());
        {
            // Holds the conversion's queue back until the block ends, so the pending state can be
            // examined without racing the worker.
            WorkerGate gate(page().state().conversion().queue());
            click(page(), "startButton");
            QCOMPARE(model.rowCount(), 2);
            for (int row = 0; row < 2; ++row) {
                const QModelIndex line = model.index(row, 0);
                QVERIFY(line.data().toString().startsWith(
                    QStringLiteral("Keine Geodaten enthalten ") + qPath(testFolder())));
                QVERIFY(isBold(line));
                QVERIFY(isRed(line.data(Qt::ForegroundRole).value<QBrush>().color()));
            }
        }
        // A finished line moves below the pending ones, so row 1 turns normal as soon as one photo
        // is done, and row 0 only when both are. Waiting in this order gives the long limit to the
        // first result.
        QTRY_VERIFY_WITH_TIMEOUT(!isBold(model.index(1, 0)), 20000);
        QTRY_VERIFY(!isBold(model.index(0, 0)));
    }

    // At the window's first size, a failure in a folder with a long path: the line wraps, and all
    // of its text is on the screen, inside the line's own rectangle.
    void failureLinesShowTheirWholeText() {
        // At 160 characters or more, the path alone makes the no-geodata line too wide for one
        // row.
        const fs::path folder = longFolder(testFolder(), 160);
        copyPhoto(folder, "truncated.jpg", "kaputt.jpg");
        copyPhoto(folder, "no_gps.jpg", "ohne.jpg");
        copyPhoto(folder, "be_north_east.jpg", "gut.jpg");
        preferences().store(qPath(folder));
        open();
        StdoutCapture console;
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        programLines(console);

        auto* view = child<QAbstractItemView>(page(), "resultList");
        QAbstractItemModel& model = resultModel(page());
        QCOMPARE(model.rowCount(), 3);
        // One grab of the whole viewport serves all lines, as visualRect() uses the same
        // coordinates.
        const QImage screen = view->viewport()->grab().toImage();
        // Three lines leave the lower right corner empty, so a pixel there gives the colour the
        // text is painted on.
        const QColor background = screen.pixelColor(screen.width() - 2, screen.height() - 2);
        const int oneRow = QFontMetrics(view->font()).lineSpacing();
        int wrapped = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex line = model.index(row, 0);
            const QString text = line.data().toString();
            const QRect rect = view->visualRect(line);
            // Must hold before pixels are counted: a line partly outside the viewport would lose
            // red pixels for a reason other than wrapping.
            QVERIFY2(view->viewport()->rect().contains(rect), qPrintable(text));
            if (!isBold(line)) {
                continue;
            }
            wrapped += rect.height() >= 2 * oneRow ? 1 : 0;
            // The model's font may set only the weight; resolve() fills in the rest from the
            // view's font, so the reference text is drawn with the same family and size.
            const int whole = redPixelsOfWholeText(
                text, line.data(Qt::FontRole).value<QFont>().resolve(view->font()),
                line.data(Qt::ForegroundRole).value<QBrush>().color(), background);
            const int shown = redPixels(screen, rect);
            // Five percent leeway, since letters may fall on slightly different pixel positions
            // once the text is wrapped: 4000 reference pixels allow a difference of 200. Text that
            // is elided or cut off loses more than that.
            QVERIFY2(
                std::abs(shown - whole) <= whole / 20,
                qPrintable(QStringLiteral("%1 of %2 pixels: %3").arg(shown).arg(whole).arg(text)));
        }
        // The failure's reason and the no-geodata line's long path do not fit on one row.
        QCOMPARE(wrapped, 2);
        // Both unsuccessful lines keep the listing order between them, which this test does not
        // fix, so the failure may be in either of the first two rows.
        QVERIFY(model.index(0, 0).data().toString().startsWith(kStatusFailurePrefix) ||
                model.index(1, 0).data().toString().startsWith(kStatusFailurePrefix));
    }

    void everyLineCarriesItsTextAsTooltip_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("written") << QByteArray("/a/b/c.jpg") << int(Outcome::Written)
                                 << kStatusSuccess;
        // The record has no success so that the full path is shown. The slash in the closing tag
        // splits the path, and a success line would show just the part after it.
        QTest::newRow("a name that looks like markup")
            << QByteArray("/a/<b>fett</b> & co.jpg") << int(Outcome::NoGeoData) << kStatusNoGeoData;
        QTest::newRow("failure with a long reason")
            << QByteArray("/Users/anna/Bilder/Urlaub 2023/gesperrt.jpg") << int(Outcome::Failed)
            << kStatusFailurePrefix +
                   QStringLiteral(
                       "Datei „/Users/anna/Bilder/Urlaub 2023/gesperrt.jpg“ kann "
                       "nicht geöffnet werden: Zugriff verweigert");
    }

    void everyLineCarriesItsTextAsTooltip() {
        QFETCH(QByteArray, path);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        open();
        ProcessedFile file{path.toStdString()};
        file.outcome = static_cast<Outcome>(outcome);
        // Flag and outcome are set together by hand to keep them in agreement, because the message
        // comes from the data row.
        file.success = file.outcome == Outcome::Written;
        file.message = message;
        page().state().files().push_back(file);
        page().state().requestRedraw();
        QAbstractItemModel& model = resultModel(page());
        QTRY_COMPARE(model.rowCount(), 1);
        const QModelIndex line = model.index(0, 0);
        QCOMPARE(plainText(line.data(Qt::ToolTipRole).toString()), displayLine(file));

        // Shown when the pointer rests on the line.
        auto* view = child<QAbstractItemView>(page(), "resultList");
        const QPoint at = view->visualRect(line).center();
        // The event goes to the viewport, where a view receives its mouse and help events, with
        // the position both in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(plainText(QToolTip::text()), displayLine(file));
        // A tooltip left open would let the next data row pass its visibility check before its own
        // tooltip appears.
        QToolTip::hideText();
    }

    // The last lines, wrapped ones too, can be scrolled fully into view, with the scroll bar, the
    // keyboard and the wheel.
    void scrollingReachesTheLastLine() {
        open();
        std::vector<ProcessedFile>& files = page().state().files();
        for (int i = 0; i < 100'000; ++i) {
            ProcessedFile file{"/photos/IMG_" + std::to_string(i) + ".jpg"};
            // Every third record fails, from 0 to 99,999, which makes 33,334 failures. They fill
            // rows 0 to 33,333, so the last failure is row 33,333 and the last line of all a
            // success.
            if (i % 3 == 0) {
                file.outcome = Outcome::Failed;
                file.message =
                    kStatusFailurePrefix +
                    QString(QStringLiteral("Datei kann nicht gelesen werden, ")).repeated(4);
            } else {
                setOutcome(file, Outcome::Written);
            }
            files.push_back(std::move(file));
        }
        page().state().requestRedraw();
        auto* view = child<QAbstractItemView>(page(), "resultList");
        QAbstractItemModel& model = resultModel(page());
        QTRY_COMPARE(model.rowCount(), 100'000);
        const QModelIndex lastFailure = model.index(33'333, 0);
        QVERIFY(lastFailure.data().toString().startsWith(kStatusFailurePrefix));

        // The last of the failures, which come first, is a wrapped line. Lines are measured once
        // in view, and the list lays its lines out after the events in hand: scrolled to again
        // until that has happened.
        const auto wrappedInView = [&] {
            view->scrollTo(lastFailure);
            // One and a half line spacings separate one row from two: with a spacing of 16 the
            // limit is 24, above a single row with a little padding and below the 32 of two rows.
            return view->visualRect(lastFailure).height() >
                   QFontMetrics(view->font()).lineSpacing() * 3 / 2;
        };
        QTRY_VERIFY(wrappedInView());
        QRect rect = view->visualRect(lastFailure);
        QVERIFY(view->viewport()->rect().contains(rect));

        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->maximum());
        const QModelIndex last = model.index(99'999, 0);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(last)));
        // Position and index must agree in both directions, or a click near the end would hit
        // another line.
        QCOMPARE(view->indexAt(view->visualRect(last).center()), last);

        // Back to the top first, so that it is the End key which brings the last line into view
        // and not the scroll bar's earlier position.
        bar->setValue(0);
        view->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->currentIndex(), last);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(last)));
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(bar->value(), 0);

        // A notch of the wheel moves the lines by three.
        const QPoint middle = view->viewport()->rect().center();
        // An angle delta of -120 is one notch towards the end of the list, with no pixel delta. Qt
        // scrolls three lines a notch by default.
        QWheelEvent wheel(middle, view->viewport()->mapToGlobal(middle), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        // The scroll bar counts lines, not pixels. The topmost lines here are wrapped failures,
        // yet a value of 3 still puts row 3 at the top.
        QCOMPARE(bar->value(), 3);
        QCOMPARE(view->indexAt(QPoint(10, 2)), model.index(3, 0));
    }

    // Page Down moves the current line a page down, to the last line on screen, and from there a
    // page further; Page Up moves it a page back.
    void pageKeysMoveTheCurrentLineByAPage() {
        open();
        std::vector<ProcessedFile>& files = page().state().files();
        // Successes only, with short names: all lines are equally high, so every page holds the
        // same number of them.
        for (int i = 0; i < 1000; ++i) {
            ProcessedFile file{"/photos/IMG_" + std::to_string(i) + ".jpg"};
            setOutcome(file, Outcome::Written);
            files.push_back(std::move(file));
        }
        page().state().requestRedraw();
        auto* view = child<QAbstractItemView>(page(), "resultList");
        QAbstractItemModel& model = resultModel(page());
        QTRY_COMPARE(model.rowCount(), 1000);
        // The list lays its lines out after the events in hand; the scroll bar's range is set then.
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
        int onScreen = 0;
        // Also counts a last line that is only partly visible, because touching the viewport is
        // enough.
        while (view->viewport()->rect().intersects(view->visualRect(model.index(onScreen, 0)))) {
            ++onScreen;
        }
        // With two lines on screen a page would be a single step, no different from an arrow key.
        QVERIFY2(onScreen >= 3, qPrintable(QString::number(onScreen)));
        // With 12 lines on screen, rows 0 to 11, the first Page Down lands on row 11 and the
        // second on 22. The name hides the fixture's page() for the rest of this function, so the
        // page is reached before this point.
        const int page = onScreen - 1;

        view->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(view->currentIndex().row(), 0);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(view->currentIndex().row(), page);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(view->currentIndex().row(), 2 * page);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(view->currentIndex().row(), page);
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(view->currentIndex().row(), 0);
    }

    void hundredThousandRecordsRedrawOncePerFrame() {
        open();
        QAbstractItemModel& model = resultModel(page());
        // Both spies are in place before the list is filled, so that they catch every signal.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        constexpr std::size_t kRecords = 100'000;
        std::vector<ProcessedFile>& files = page().state().files();

        // What a start does: fill the list, then ask for a redraw; then the run's requests.
        for (std::size_t i = 0; i < kRecords; ++i) {
            files.push_back({"/photos/IMG_" + std::to_string(i) + ".jpg"});
        }
        // All requests are made without returning to the event loop, so they have to collapse into
        // a single update.
        for (int i = 0; i < 1000; ++i) {
            page().state().requestRedraw();
        }
        QTRY_COMPARE(model.rowCount(), static_cast<int>(kRecords));
        // Had the requests not been coalesced, a second reset would come within a frame.
        QVERIFY(settle());
        // A changed number of records is announced as a reset, with no data change on top.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(changes.size(), 0);

        // Half of the photos get their outcome between two frames.
        for (std::size_t i = 0; i < kRecords; i += 2) {
            setOutcome(files[i], Outcome::Written);
            page().state().requestRedraw();
        }
        QTRY_COMPARE(changes.size(), 1);
        // Nor a second change.
        QVERIFY(settle());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(resets.size(), 1);
        // The 50,000 odd records now fill rows 0 to 49,999, beginning with IMG_1. The even ones
        // follow from row 50,000 with IMG_0, and the last row holds IMG_99998.
        QCOMPARE(model.index(0, 0).data().toString(),
                 QStringLiteral("Keine Geodaten enthalten /photos/IMG_1.jpg"));
        QCOMPARE(model.index(kRecords / 2, 0).data().toString(),
                 QStringLiteral("IMG_0.jpg Erfolgreich verarbeitet"));
        QCOMPARE(model.index(kRecords - 1, 0).data().toString(),
                 QStringLiteral("IMG_99998.jpg Erfolgreich verarbeitet"));
    }

    void onlyTheLinesInViewAreBuilt() {
        open();
        std::vector<ProcessedFile>& files = page().state().files();
        for (int i = 0; i < 100'000; ++i) {
            files.push_back({"/photos/IMG_" + std::to_string(i) + ".jpg"});
        }
        auto* view = child<QAbstractItemView>(page(), "resultList");
        CountingProxy proxy;
        // The proxy is put between the page's model and the view, so each question the view asks
        // passes through the counter.
        proxy.setSourceModel(view->model());
        view->setModel(&proxy);
        page().state().requestRedraw();
        QTRY_COMPARE(proxy.rowCount(), 100'000);
        // The list lays its lines out after the events in hand: scrolled to again until the line
        // has its place.
        QTRY_VERIFY((view->scrollTo(proxy.index(50'000, 0), QAbstractItemView::PositionAtTop),
                     view->visualRect(proxy.index(50'000, 0)).height() > 0));
        // Layout and scrolling have asked for rows too; from here on only the painting counts.
        proxy.rows.clear();
        // repaint() paints before it returns, whereas update() would leave it to the event loop
        // and the set would still be empty below.
        view->viewport()->repaint();

        // The division drops a partial line, and lines may be cut at the top and at the bottom,
        // hence two more: a viewport of 205 pixels with lines of 20 allows 12 rows.
        const int visible =
            view->viewport()->height() / view->visualRect(proxy.index(50'000, 0)).height() + 2;
        // An empty set would mean that nothing was painted and would meet the upper limit without
        // proving anything.
        QVERIFY2(!proxy.rows.isEmpty() && proxy.rows.size() <= visible,
                 qPrintable(QString::number(proxy.rows.size())));
        QVERIFY(proxy.rows.contains(50'000));
        // The proxy is a local object, so the view returns to the page's model before the proxy is
        // destroyed.
        view->setModel(&resultModel(page()));
    }
};

}  // namespace fotokml

// Creates the QApplication that the widgets need and runs the private slots. The class with
// Q_OBJECT is defined in a source file, so its generated moc code is included after it.
QTEST_MAIN(fotokml::ResultListTest)
#include "result_list_test.moc"
