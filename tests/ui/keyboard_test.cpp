#include <QCheckBox>
#include <QToolButton>
#include <QtTest>

#include "screen_fixture.h"

namespace fotokml {

using namespace testing;

namespace {

// Pixels that differ between two grabs of the same area.
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

// The screen without a mouse: the tab order, the focus that each stop shows, Return on Start and
// the shortcut of the folder chooser.
class KeyboardTest : public ScreenTest {
    Q_OBJECT

  private slots:
    void init() {
        ScreenTest::init();
        open();
        page().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page()));
    }

    void tabVisitsEveryControlInScreenOrder() {
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&page(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != nullptr);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"selectDirectoryButton", "includeSubdirectoriesBox",
                                     "startButton", "resultList"}));
    }

    void everyFocusableElementShowsFocus_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("checked");
        QTest::newRow("folder button") << QStringLiteral("selectDirectoryButton") << false;
        QTest::newRow("checkbox, off") << QStringLiteral("includeSubdirectoriesBox") << false;
        QTest::newRow("checkbox, on") << QStringLiteral("includeSubdirectoriesBox") << true;
        QTest::newRow("Start") << QStringLiteral("startButton") << false;
        QTest::newRow("result list") << QStringLiteral("resultList") << false;
    }

    void everyFocusableElementShowsFocus() {
        QFETCH(QString, name);
        QFETCH(bool, checked);
        child<QCheckBox>(page(), "includeSubdirectoriesBox")->setChecked(checked);
        auto* widget = child<QWidget>(page(), name.toLatin1().constData());
        QVERIFY(widget->focusPolicy() & Qt::TabFocus);
        // The area of the widget and a little around it, where a focus ring may be drawn.
        const QRect area =
            QRect(widget->mapTo(&page(), QPoint()), widget->size()).adjusted(-4, -4, 4, 4);

        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        const QImage without = page().grab(area).toImage();
        // With the tab key, as a person would: Qt shows focus once the keyboard has moved it.
        for (int i = 0; i < 4 && !widget->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page(),
                            Qt::Key_Tab);
        }
        QVERIFY(widget->hasFocus());
        const QImage with = page().grab(area).toImage();
        QVERIFY2(differingPixels(without, with) >= 20,
                 qPrintable(QString::number(differingPixels(without, with))));
    }

    void returnAndEnterOnStartStart_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void returnAndEnterOnStartStart() {
        QFETCH(int, key);
        auto* start = child<QPushButton>(page(), "startButton");
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key(key));
        // Start ran: with no folder chosen it says so.
        QCOMPARE(closeErrorDialog(),
                 QStringLiteral("Bitte wählen Sie zuerst ein Verzeichnis aus."));
    }

    // Return on another control does not start anything.
    void returnElsewhereDoesNotStart() {
        auto* box = child<QCheckBox>(page(), "includeSubdirectoriesBox");
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Return);
        // Start would open its dialog before the key press returns; a redraw, if any, comes
        // within a frame.
        QVERIFY(settle());
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    void shortcutOpensTheFolderChooser_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("focus on Start") << QStringLiteral("startButton");
        QTest::newRow("focus on the list") << QStringLiteral("resultList");
        QTest::newRow("focus on the checkbox") << QStringLiteral("includeSubdirectoriesBox");
    }

    void shortcutOpensTheFolderChooser() {
        QFETCH(QString, focus);
        chooser().willChoose(qPath(testFolder()));
        auto* focused = child<QWidget>(page(), focus.toLatin1().constData());
        focused->setFocus(Qt::TabFocusReason);
        QTest::keySequence(focused, QKeySequence(QKeySequence::Open));
        QCOMPARE(chooser().requests(), 1);
        QCOMPARE(chooser().parent(), &page());
        QTRY_COMPARE(shownDirectory(page()), qPath(testFolder()));
        QCOMPARE(preferences().stored(), QVariant(qPath(testFolder())));
    }

    void folderButtonHasNameAndTooltip() {
        auto* button = child<QToolButton>(page(), "selectDirectoryButton");
        QCOMPARE(button->accessibleName(), QStringLiteral("Verzeichnis auswählen"));
        QCOMPARE(button->toolTip(), QStringLiteral("Verzeichnis auswählen"));
    }
};

}  // namespace fotokml

QTEST_MAIN(fotokml::KeyboardTest)
#include "keyboard_test.moc"
