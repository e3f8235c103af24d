#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "conversion/run/run_queue.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "ui/my_app.h"
#include "ui/my_home_page.h"
#include "ui/my_home_page_state.h"
#include "worker_gate.h"

namespace fotokml::testing {

namespace fs = std::filesystem;

inline const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

inline QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The application's names and look, as main gives them, for a test's QApplication.
inline void setUpApplication() {
    MyApp::setUp(*qApp);
    // A test must never read or write the preferences of the person running it.
    QStandardPaths::setTestModeEnabled(true);
}

// The user's preference store in a folder of its own for one test: QSettings keeps the
// user-scope files of the native format (INI on Linux) below it.
class TempPreferences {
  public:
    TempPreferences() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qPath(dir_.path()));
    }

    // The file that the store keeps, whether it exists or not.
    fs::path file() const { return QSettings().fileName().toStdString(); }

    // What "selected_directory" holds on disk, read past the application's store.
    QVariant stored() const { return QSettings().value(QStringLiteral("selected_directory")); }
    void store(const QVariant& value) const {
        QSettings settings;
        settings.setValue(QStringLiteral("selected_directory"), value);
        settings.sync();
    }

    // A folder where the store's file belongs: it can be neither read nor written, root or not.
    void blockFile() const {
        fs::remove(file());
        fs::create_directories(file());
    }
    // A plain file where the store's folder belongs: the file can be read (it is missing), but not
    // written.
    void blockFolder() const {
        fs::remove_all(file().parent_path());
        writeFile(file().parent_path(), "not a folder");
    }

  private:
    TempDir dir_;
};

// What the program printed on standard output during `capture`, without Qt Test's own log lines
// ("QWARN  : ..." for the offscreen platform's warnings, "FAIL!  : ..." for a failed check), which
// are passed on to the real standard output.
inline QString programLines(testing::StdoutCapture& capture) {
    static const QRegularExpression testLog(
        QStringLiteral("^(Q[A-Z]+|FAIL!|XFAIL|XPASS) *: |^   "));
    QString program;
    QString test;
    for (const std::string& line : capture.lines()) {
        if (line.empty()) {
            continue;
        }
        const QString text = QString::fromStdString(line);
        (testLog.match(text).hasMatch() ? test : program) += text + QLatin1Char('\n');
    }
    std::fputs(test.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return program;
}

// WCAG 2.x contrast ratio of two colours.
inline double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

template <typename Widget>
Widget* child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        qFatal("no widget named %s", name);
    }
    return widget;
}

inline QString shownDirectory(MyHomePage& page) {
    return child<QLabel>(page, "selectedDirectoryLabel")->text();
}

inline QAbstractItemModel& resultModel(MyHomePage& page) {
    return *child<QAbstractItemView>(page, "resultList")->model();
}

inline QStringList resultLines(MyHomePage& page) {
    QAbstractItemModel& model = resultModel(page);
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        lines << model.index(row, 0).data().toString();
    }
    return lines;
}

inline void click(QWidget& page, const char* button) {
    QTest::mouseClick(child<QWidget>(page, button), Qt::LeftButton);
}

// The window-modal dialog of type `Dialog` that the page has opened, or null after `timeoutMs`.
template <typename Dialog>
Dialog* waitForDialog(int timeoutMs = 5000) {
    Dialog* dialog = nullptr;
    const auto find = [&dialog] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<Dialog*>(widget);
                candidate && candidate->isVisible()) {
                dialog = candidate;
            }
        }
        return dialog != nullptr;
    };
    return QTest::qWaitFor(find, timeoutMs) ? dialog : nullptr;
}

// Closes the error dialog with its one button and gives its text.
inline QString closeErrorDialog() {
    const QPointer<QMessageBox> dialog = waitForDialog<QMessageBox>();
    if (dialog == nullptr) {
        return QStringLiteral("<no dialog>");
    }
    const QString text = dialog->text();
    QTest::mouseClick(dialog->buttons().value(0), Qt::LeftButton);
    if (!QTest::qWaitFor([&dialog] { return dialog == nullptr || !dialog->isVisible(); })) {
        return QStringLiteral("<dialog stayed open>");
    }
    return text;
}

// True once the screen shows the end of a run over one photo or more: every photo has its
// outcome, and the list and the summary line, which are redrawn together, have been redrawn since
// the last outcome came.
inline bool showsEndedRun(MyHomePage& page) {
    const std::vector<ProcessedFile>& files = page.state().files();
    return !files.empty() &&
           std::none_of(
               files.begin(), files.end(),
               [](const ProcessedFile& file) { return file.outcome == Outcome::Pending; }) &&
           child<QLabel>(page, "summaryLabel")->text().endsWith(QStringLiteral(" · 0 offen"));
}

// For the checks that something does NOT happen, which have no condition to wait on: runs the
// event loop until the events posted so far have been handled and a redraw asked for so far has
// come. The screen redraws at most once a frame (16 ms) after it is asked; a timer of three
// frames fires after that redraw's, as timers fire in the order of their deadlines.
inline bool settle() {
    QObject context;
    bool passed = false;
    QTimer::singleShot(3 * 16, Qt::PreciseTimer, &context, [&passed] { passed = true; });
    return QTest::qWaitFor([&passed] { return passed; }, 10'000);
}

// Copies photo fixtures into `folder` under the names given.
inline void copyPhoto(const fs::path& folder, const char* fixture, const std::string& as) {
    const fs::path target = folder / as;
    fs::create_directories(target.parent_path());
    fs::copy_file(kPhotos / fixture, target, fs::copy_options::overwrite_existing);
}

}  // namespace fotokml::testing
