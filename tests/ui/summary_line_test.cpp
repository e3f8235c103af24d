/*
 * Checks the German summary of a photo list at two levels. The first tests build lists in memory
 * with filesWith and compare the string that listSummary returns, so they need no photos on disk
 * and no run. The others copy photos into the test folder, store that folder in the preferences
 * before the page opens, click Start and read the label that shows the line. There the run goes on
 * beside the test, so end states are awaited with the QTRY macros and not compared at once.
 */
#include <QtTest>

#include "screen_fixture.h"
#include "ui/list_summary.h"

namespace fotokml {

using namespace testing;

namespace {

// Appends the four groups in parameter order. The running list size names the paths, so they stay
// distinct across groups: filesWith(1, 1, 1, 1) gives /photos/0.jpg to /photos/3.jpg.
std::vector<ProcessedFile> filesWith(int written, int noGeoData, int failed, int pending) {
    std::vector<ProcessedFile> files;
    const auto add = [&files](int count, Outcome outcome, bool success, const QString& message) {
        for (int i = 0; i < count; ++i) {
            ProcessedFile file{"/photos/" + std::to_string(files.size()) + ".jpg"};
            file.outcome = outcome;
            file.success = success;
            file.message = message;
            files.push_back(std::move(file));
        }
    };
    add(written, Outcome::Written, true, kStatusSuccess);
    add(noGeoData, Outcome::NoGeoData, false, kStatusNoGeoData);
    add(failed, Outcome::Failed, false,
        kStatusFailurePrefix + QStringLiteral("Datei kann nicht gelesen werden: E/A-Fehler"));
    add(pending, Outcome::Pending, false, kStatusPending);
    return files;
}

}  // namespace

// The summary line over the result list: its counts, words and number format, and its place.
class SummaryLineTest : public ScreenTest {
    Q_OBJECT

  private slots:
    // Qt Test pairs this slot with countsWordsAndNumbers by the _data suffix. Each row streams its
    // values in the order of the columns, and their types must match those in QFETCH.
    void countsWordsAndNumbers_data() {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("noGeoData");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list: no line") << 0 << 0 << 0 << 0 << QString();
        // The noun follows its own count: one photo takes the singular, while zero files take the
        // plural.
        QTest::newRow("one photo, not processed yet")
            << 0 << 0 << 0 << 1
            << QStringLiteral(
                   "1 Foto · 0 KML-Dateien geschrieben · 0 ohne Geodaten · 0 Fehler · 1 offen");
        QTest::newRow("one of each")
            << 1 << 1 << 1 << 1
            << QStringLiteral(
                   "4 Fotos · 1 KML-Datei geschrieben · 1 ohne Geodaten · 1 Fehler · 1 offen");
        QTest::newRow("ended run")
            << 3 << 2 << 2 << 0
            << QStringLiteral(
                   "7 Fotos · 3 KML-Dateien geschrieben · 2 ohne Geodaten · 2 Fehler · 0 offen");
        // The total is the sum of the four groups, 1234 + 30 + 4 + 18732 = 20000, so the separator
        // is checked in a sum as well as in single counts.
        QTest::newRow("thousands in German")
            << 1234 << 30 << 4 << 18732
            << QStringLiteral(
                   "20.000 Fotos · 1.234 KML-Dateien geschrieben · 30 ohne Geodaten · "
                   "4 Fehler · 18.732 offen");
        QTest::newRow("millions") << 1'000'000 << 0 << 0 << 0
                                  << QStringLiteral(
                                         "1.000.000 Fotos · 1.000.000 KML-Dateien "
                                         "geschrieben · 0 ohne Geodaten · 0 Fehler · "
                                         "0 offen");
    }

    void countsWordsAndNumbers() {
        QFETCH(int, written);
        QFETCH(int, noGeoData);
        QFETCH(int, failed);
        QFETCH(int, pending);
        QFETCH(QString, expected);
        QCOMPARE(listSummary(filesWith(written, noGeoData, failed, pending)), expected);
    }

    // The outcome counts, not the text: a failure whose reason reads like a success is a failure.
    void countsTheOutcomeNotTheMessage() {
        std::vector<ProcessedFile> files = filesWith(0, 0, 1, 0);
        // Only the text changes; outcome stays Failed and success stays false.
        files.front().message = kStatusFailurePrefix + kStatusSuccess;
        QCOMPARE(listSummary(files),
                 QStringLiteral(
                     "1 Foto · 0 KML-Dateien geschrieben · 0 ohne Geodaten · 1 Fehler · 0 offen"));
    }

    void followsARunWithoutMovingTheScreen() {
        copyPhoto(testFolder(), "be_north_east.jpg", "a.jpg");
        copyPhoto(testFolder(), "le_south_west.jpg", "b.jpg");
        copyPhoto(testFolder(), "no_gps.jpg", "c.jpg");
        copyPhoto(testFolder(), "truncated.jpg", "d.jpg");
        preferences().store(qPath(testFolder()));
        open();
        auto* summary = child<QLabel>(page(), "summaryLabel");
        auto* resultFrame = child<QWidget>(page(), "resultFrame");
        auto* start = child<QWidget>(page(), "startButton");
        QVERIFY(!summary->isVisible());
        // Taken while the line is still hidden, so that the later comparisons show whether its
        // appearance shifts anything.
        const QRect frameBefore = resultFrame->geometry();
        const QRect startBefore = start->geometry();

        StdoutCapture console;
        {
            // The gate keeps the photos pending until the block ends, which makes the "4 offen"
            // state stable enough to compare.
            WorkerGate gate(page().state().conversion().queue());
            click(page(), "startButton");
            QTRY_VERIFY(summary->isVisible());
            QCOMPARE(summary->text(), QStringLiteral("4 Fotos · 0 KML-Dateien geschrieben · 0 ohne "
                                                     "Geodaten · 0 Fehler · 4 offen"));
            // Between Start and the list, in the room it kept.
            QVERIFY(summary->geometry().top() >= start->geometry().bottom());
            QVERIFY(summary->geometry().bottom() <= resultFrame->geometry().top());
            QCOMPARE(resultFrame->geometry(), frameBefore);
            QCOMPARE(start->geometry(), startBefore);
        }
        // a.jpg and b.jpg are written, c.jpg has no position and d.jpg is cut short: 2 + 1 + 1 =
        // 4, none open.
        QTRY_COMPARE_WITH_TIMEOUT(summary->text(),
                                  QStringLiteral("4 Fotos · 2 KML-Dateien geschrieben · 1 ohne "
                                                 "Geodaten · 1 Fehler · 0 offen"),
                                  20000);
        programLines(console);
        QCOMPARE(resultFrame->geometry(), frameBefore);
    }

    // A first run has to fill the line, or the second start would have nothing to clear.
    void emptyListShowsNoLine() {
        copyPhoto(testFolder(), "no_gps.jpg", "a.jpg");
        preferences().store(qPath(testFolder()));
        open();
        auto* summary = child<QLabel>(page(), "summaryLabel");
        click(page(), "startButton");
        // Waiting for "0 offen" also ensures that the photo is processed before it is deleted
        // below.
        QTRY_COMPARE(summary->text(), QStringLiteral("1 Foto · 0 KML-Dateien geschrieben · 1 ohne "
                                                     "Geodaten · 0 Fehler · 0 offen"));
        // The photo goes; the next start finds none.
        fs::remove(testFolder() / "a.jpg");
        click(page(), "startButton");
        QTRY_VERIFY(!summary->isVisible());
        QCOMPARE(summary->text(), QString());
    }
};

}  // namespace fotokml

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
QTEST_MAIN(fotokml::SummaryLineTest)
#include "summary_line_test.moc"
