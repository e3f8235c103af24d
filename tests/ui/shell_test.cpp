/*
 * Checks what the program sets up around its screen: names and title, style and palette, the
 * colours derived from a seed, and the services made at the start. The base class applies the
 * application's setup before the first test, so names and palette can be read without a window,
 * and open() is called only where the screen itself is examined. The start-up tests capture
 * standard output and compare what the program printed.
 */
#include <QProxyStyle>
#include <QtTest>
#include <cmath>

#include "screen_fixture.h"
#include "ui/color_scheme.h"

namespace fotokml {
namespace {

using namespace testing;

// Distance of two hues in degrees, around the circle.
int hueDistance(int a, int b) {
    // Hues 350 and 10 differ by 340 here, and the next line takes the shorter way round, 20.
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

}  // namespace

class ShellTest : public ScreenTest {
    Q_OBJECT

  private slots:
    void namesAndTitle() {
        QCOMPARE(MyApp::kTitle, QStringLiteral("Fotos in KML-Dateien umwandeln"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("fotokml"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("fotokml"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(FOTOKML_PROJECT_VERSION));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(FOTOKML_APPLICATION_ID));

        open();
        QCOMPARE(page().title(), MyApp::kTitle);
        QCOMPARE(page().windowTitle(), MyApp::kTitle);
        QCOMPARE(child<QLabel>(page(), "titleLabel")->text(), MyApp::kTitle);
        // Room for a long path and a good number of result lines.
        QVERIFY(page().width() >= 800);
        QVERIFY(page().height() >= 600);
    }

    void themeOfTheBlueSeed() {
        // Fusion, the same look on every platform.
        auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
        // The cast gives null unless the application's style is a proxy. The style that does the
        // drawing is the one beneath it, so its name is asked of baseStyle().
        QVERIFY(style != nullptr);
        QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));
        const QPalette palette = QApplication::palette();
        const QColor accent = palette.color(QPalette::Highlight);
        // The seed's hue is about 207 degrees, so the accent may lie between roughly 192 and 222.
        QVERIFY2(hueDistance(accent.hsvHue(), QColor(0x21, 0x96, 0xF3).hsvHue()) <= 15,
                 qPrintable(accent.name()));
        // Hue alone would let a nearly grey colour pass. Saturation and lightness run from 0 to
        // 255.
        QVERIFY(accent.hsvSaturation() > 150);
        QCOMPARE(palette.color(QPalette::ButtonText), accent);
        QVERIFY(palette.color(QPalette::Window).lightness() > 240);
        QVERIFY(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)) >= 7);
        QVERIFY(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)) >=
                7);
        QVERIFY(contrast(palette.color(QPalette::ButtonText), palette.color(QPalette::Button)) >=
                4.5);
        QVERIFY(contrast(palette.color(QPalette::HighlightedText), accent) >= 4.5);

        // The header bar wears the same blue, lighter.
        open();
        const QImage header = child<QWidget>(page(), "headerBar")->grab().toImage();
        // One pixel near the corner stands for the whole bar, so nothing but the background may be
        // painted there.
        const QColor headerColour = header.pixelColor(2, 2);
        QVERIFY2(hueDistance(headerColour.hsvHue(), accent.hsvHue()) <= 15,
                 qPrintable(headerColour.name()));
        QVERIFY(headerColour.lightness() > accent.lightness());
    }

    void schemeFromAnySeed_data() {
        QTest::addColumn<QColor>("seed");
        QTest::newRow("blue") << QColor(0x21, 0x96, 0xF3);
        QTest::newRow("green") << QColor(0x4C, 0xAF, 0x50);
        QTest::newRow("deep purple") << QColor(0x67, 0x3A, 0xB7);
        QTest::newRow("orange") << QColor(0xFF, 0x98, 0x00);
        // The channels of this seed span only 176 to 197, so it has a hue but hardly any
        // saturation.
        QTest::newRow("pale grey-blue") << QColor(0xB0, 0xBE, 0xC5);
    }

    void schemeFromAnySeed() {
        QFETCH(QColor, seed);
        const ColorScheme scheme = ColorScheme::fromSeed(seed);
        // The roles keep the seed's hue; the pairs that are drawn on each other stay readable.
        for (const QColor& role :
             {scheme.primary, scheme.primaryContainer, scheme.inversePrimary}) {
            // Orange has a hue of about 36, so its three roles must lie between about 16 and 56.
            QVERIFY2(hueDistance(role.hsvHue(), seed.hsvHue()) <= 20,
                     qPrintable(role.name() + " from " + seed.name()));
        }
        QVERIFY(contrast(scheme.onPrimary, scheme.primary) >= 4.5);
        QVERIFY(contrast(scheme.onPrimaryContainer, scheme.primaryContainer) >= 7);
        QVERIFY(contrast(scheme.onSurface, scheme.surface) >= 7);
        QVERIFY(contrast(scheme.onSurface, scheme.inversePrimary) >= 7);
        QVERIFY(contrast(scheme.primary, scheme.surfaceContainerLow) >= 4.5);
        QVERIFY(contrast(scheme.error, scheme.surface) >= 4.5);
        // Errors stay red whatever the seed. Red lies at 0, where the circle closes, so a hue of
        // 350 passes as well as one of 10.
        QVERIFY(hueDistance(scheme.error.hsvHue(), 0) <= 15);
        QVERIFY(scheme.surface.lightness() > 240);
    }

    void healthyStartPrintsNothing() {
        // The capture must begin before the services are made, or their messages would escape it.
        StdoutCapture console;
        const PlatformServices services = makeServicesReady();
        QCOMPARE(programLines(console), QString());
        QVERIFY(services.folderChooser != nullptr);
        QVERIFY(services.preferenceStore != nullptr);
        QVERIFY(services.saveFileChooser != nullptr);
        QVERIFY(services.fileOpener != nullptr);
    }

    void failingPreferenceStoreAtStartUp() {
        // A folder now stands where the store's file belongs. This has to happen before open(),
        // which makes the services.
        preferences().blockFile();
        StdoutCapture console;

        open();
        QVERIFY(services().folderChooser != nullptr);
        // The failure costs only this service: the folder chooser is there and the screen has
        // opened.
        QVERIFY(services().preferenceStore == nullptr);
        QCOMPARE(shownDirectory(page()), QStringLiteral("Kein Verzeichnis ausgewählt"));

        chooser().willChoose(qPath(testFolder()));
        click(page(), "selectDirectoryButton");
        // The answer comes through the event loop, so the test waits for it before looking at the
        // label.
        QTRY_COMPARE(chooser().answers(), 1);
        // The page has heard the folder; a redraw, if it asked for one, comes within a frame.
        QVERIFY(settle());
        // Without a store the chosen folder is not taken over, and the label keeps its first text.
        QCOMPARE(shownDirectory(page()), QStringLiteral("Kein Verzeichnis ausgewählt"));

        // One line for the whole start and the failed choice: the service, the failure, the
        // consequence.
        const QString text = programLines(console);
        // programLines ends each line it keeps with a newline, so the count is the number of
        // lines. A second message for the failed choice would make it 2.
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY2(text.startsWith(QStringLiteral("Der Dienst „Einstellungsspeicher“ konnte nicht "
                                                "bereitgestellt werden: Einstellungen „") +
                                 qPath(preferences().file()) +
                                 QStringLiteral("“ können nicht gelesen werden: Zugriffsfehler.")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("möglicherweise nicht wie erwartet")));
    }
};

}  // namespace fotokml

// The macro stands outside the namespace, so it needs the qualified class name.
QTEST_MAIN(fotokml::ShellTest)
#include "shell_test.moc"
