#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QtTest>

#include "screen_fixture.h"

namespace fotokml {

using namespace testing;

namespace {

// Lowers the soft limit of open files so that only `spare` more can be opened, for the life of the
// object (a new descriptor takes the lowest free number, which must stay below the limit).
class OpenFileLimit {
  public:
    explicit OpenFileLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(openDescriptors() + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    static int openDescriptors() {
        int count = -1;  // the listing's own
        for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator();
             ++it) {
            ++count;
        }
        return count;
    }

    rlimit saved_{};
};

const QString kNoAccess =
    QStringLiteral("Auf das ausgewählte Verzeichnis kann nicht zugegriffen werden.");

// A chain of folders below `root`: a listing keeps one descriptor open for each folder on its way
// down, so under a low limit of open files it fails there with EMFILE, whoever runs it (permission
// bits would not stop root). Its paths are longer than PATH_MAX, so it is removed through
// relative paths, which std::filesystem cannot do at that depth.
class TooDeepFolders {
  public:
    explicit TooDeepFolders(const fs::path& root) : root_(root) {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        for (int depth = 0; depth < kDepth; ++depth) {
            ::mkdirat(fd, kName.c_str(), 0755);
            const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ::close(fd);
    }
    TooDeepFolders(const TooDeepFolders&) = delete;
    TooDeepFolders& operator=(const TooDeepFolders&) = delete;
    ~TooDeepFolders() {
        std::vector<int> holders{::open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
        for (int depth = 1; depth < kDepth; ++depth) {
            holders.push_back(::openat(holders.back(), kName.c_str(), O_RDONLY | O_DIRECTORY));
        }
        for (auto holder = holders.rbegin(); holder != holders.rend(); ++holder) {
            ::unlinkat(*holder, kName.c_str(), AT_REMOVEDIR);
            ::close(*holder);
        }
    }

  private:
    static constexpr int kDepth = 25;
    inline static const std::string kName = std::string(200, 'd');
    fs::path root_;
};

}  // namespace

// The Start command: the folder checks and their messages in the error dialog, the run it starts,
// and a second Start during a run.
class StartSearchTest : public ScreenTest {
    Q_OBJECT

  private slots:
    void noFolderChosen() {
        open();
        click(page(), "startButton");
        auto* dialog = waitForDialog<QMessageBox>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Fehler"));
        QCOMPARE(dialog->windowHandle()->title(), QStringLiteral("Fehler"));
        // X11 and Wayland windows append an application display name that was set to the title
        // ("Fehler — …"): there is none beyond the application's own name.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &page());
        QCOMPARE(dialog->buttons().size(), 1);
        QCOMPARE(dialog->buttons().front()->text(), QStringLiteral("OK"));
        QCOMPARE(closeErrorDialog(),
                 QStringLiteral("Bitte wählen Sie zuerst ein Verzeichnis aus."));
        QCOMPARE(resultModel(page()).rowCount(), 0);
        QVERIFY(page().state().files().empty());
    }

    // The folder was fine for a first run, then something happened to it: the dialog tells what,
    // and the lines of the first run stay as they were.
    void unusableFolderLeavesTheListAsItWas_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("deleted") << QStringLiteral("delete")
                                 << QStringLiteral("Das ausgewählte Verzeichnis existiert nicht.");
        QTest::newRow("moved away")
            << QStringLiteral("move")
            << QStringLiteral("Das ausgewählte Verzeichnis existiert nicht.");
        QTest::newRow("plain file in its place")
            << QStringLiteral("file")
            << QStringLiteral("Das ausgewählte Verzeichnis existiert nicht.");
        QTest::newRow("link to a plain file")
            << QStringLiteral("link to file")
            << QStringLiteral("Das ausgewählte Verzeichnis existiert nicht.");
        QTest::newRow("link loop")
            << QStringLiteral("loop")
            << kNoAccess + QStringLiteral(
                               "\nFehler: Verzeichnis „%1“ kann nicht geprüft werden: Zu "
                               "viele Ebenen symbolischer Verknüpfungen");
    }

    void unusableFolderLeavesTheListAsItWas() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const fs::path chosen = testFolder() / "Fotos";
        copyPhoto(chosen, "be_north_east.jpg", "a.jpg");
        copyPhoto(chosen, "no_gps.jpg", "b.jpg");
        preferences().store(qPath(chosen));
        open();
        click(page(), "startButton");
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        QVERIFY(resultLines(page()).contains(QStringLiteral("a.jpg Erfolgreich verarbeitet")));
        const QStringList before = resultLines(page());

        fs::remove_all(chosen);
        if (change == QStringLiteral("move")) {
            copyPhoto(testFolder() / "Fotos alt", "be_north_east.jpg", "a.jpg");
        } else if (change == QStringLiteral("file")) {
            writeFile(chosen, "no folder");
        } else if (change == QStringLiteral("link to file")) {
            writeFile(testFolder() / "file", "no folder");
            fs::create_symlink(testFolder() / "file", chosen);
        } else if (change == QStringLiteral("loop")) {
            fs::create_symlink(testFolder() / "other", chosen);
            fs::create_symlink(chosen, testFolder() / "other");
        }
        click(page(), "startButton");
        QCOMPARE(closeErrorDialog(), message.arg(qPath(chosen)));
        QCOMPARE(resultLines(page()), before);
    }

    void symbolicLinkToAFolderIsAccepted() {
        const fs::path real = testFolder() / "real";
        copyPhoto(real, "be_north_east.jpg", "a.jpg");
        const fs::path link = testFolder() / "link";
        fs::create_directory_symlink(real, link);
        preferences().store(qPath(link));
        open();
        click(page(), "startButton");
        QTRY_COMPARE(resultLines(page()),
                     QStringList{QStringLiteral("a.jpg Erfolgreich verarbeitet")});
        QCOMPARE(page().state().files().front().file, (link / "a.jpg").string());
        QVERIFY(fs::exists(real / "a.kml"));
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
    }

    void failedListingShowsTheAccessMessageAndEmptiesTheList() {
        copyPhoto(testFolder(), "no_gps.jpg", "a.jpg");
        const TooDeepFolders deep(testFolder());
        preferences().store(qPath(testFolder()));
        open();
        // Without subfolders the listing stays at the top and works.
        click(page(), "startButton");
        QTRY_COMPARE(resultLines(page()).size(), 1);

        click(page(), "includeSubdirectoriesBox");
        QMessageBox* dialog = nullptr;
        {
            const OpenFileLimit limit(8);
            click(page(), "startButton");
            dialog = waitForDialog<QMessageBox>();
        }
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->textFormat(), Qt::PlainText);
        const QStringList lines = closeErrorDialog().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], kNoAccess);
        QVERIFY2(lines[1].startsWith(QStringLiteral("Fehler: Verzeichnis „") + qPath(testFolder())),
                 qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith(
                     QStringLiteral("“ kann nicht gelesen werden: Zu viele offene Dateien")),
                 qPrintable(lines[1]));
        QCOMPARE(resultModel(page()).rowCount(), 0);
        QVERIFY(page().state().files().empty());
    }

    void folderWithoutPhotosGivesAnEmptyListQuietly() {
        writeFile(testFolder() / "notes.txt", "no photo");
        fs::create_directory(testFolder() / "holiday.jpg");
        preferences().store(qPath(testFolder()));
        open();
        StdoutCapture console;
        click(page(), "startButton");
        // The listing and the check are done when the click returns, and a run over no photo
        // has no file work: a redraw or a dialog, if any, comes within a frame.
        QVERIFY(settle());
        QVERIFY(waitForDialog<QMessageBox>(0) == nullptr);
        QCOMPARE(resultModel(page()).rowCount(), 0);
        QCOMPARE(programLines(console), QString());
    }

    void secondStartDuringARun() {
        const std::vector<std::pair<const char*, std::string>> photos = {
            {"be_north_east.jpg", "a.jpg"}, {"no_gps.jpg", "b.jpg"}, {"truncated.jpg", "c.jpg"},
            {"le_south_west.jpg", "d.jpg"}, {"text.jpg", "e.jpg"},   {"srational_lat.jpg", "f.jpg"},
        };
        for (const auto& [fixture, name] : photos) {
            copyPhoto(testFolder(), fixture, name);
        }
        preferences().store(qPath(testFolder()));
        open();
        StdoutCapture console;
        {
            WorkerGate gate(page().state().conversion().queue());
            click(page(), "startButton");
            QCOMPARE(resultModel(page()).rowCount(), 6);
            click(page(), "startButton");
            // The second start replaced the list; it did not add to it.
            QCOMPARE(resultModel(page()).rowCount(), 6);
            QCOMPARE(page().state().files().size(), std::size_t{6});
        }
        // Nothing of the first run comes after the second one's end: the worker does its jobs in
        // order, and the first run's, stopped by the second start, came before.
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);

        QStringList lines = resultLines(page());
        QCOMPARE(lines.size(), 6);
        QStringList successes = lines.mid(3);
        successes.sort();
        QCOMPARE(successes, (QStringList{QStringLiteral("a.jpg Erfolgreich verarbeitet"),
                                         QStringLiteral("d.jpg Erfolgreich verarbeitet"),
                                         QStringLiteral("f.jpg Erfolgreich verarbeitet")}));
        for (const QString& line : lines.mid(0, 3)) {
            QVERIFY2(!line.contains(QStringLiteral("Erfolgreich")), qPrintable(line));
        }
        for (const char* name : {"a", "d", "f"}) {
            QVERIFY(fs::exists(testFolder() / (std::string(name) + ".kml")));
        }
        // Each photo was processed once: one console line for the one unreadable photo.
        QCOMPARE(programLines(console).count(QStringLiteral("Fehler beim Verarbeiten von ")), 1);
    }

    void checkboxDuringARunAffectsOnlyTheNextStart() {
        copyPhoto(testFolder(), "be_north_east.jpg", "top.jpg");
        copyPhoto(testFolder() / "sub", "be_north_east.jpg", "deep.jpg");
        preferences().store(qPath(testFolder()));
        open();
        {
            WorkerGate gate(page().state().conversion().queue());
            click(page(), "startButton");
            click(page(), "includeSubdirectoriesBox");
            QVERIFY(page().state().includeSubdirectories());
        }
        // Once the run has ended, it adds no photo and writes no file.
        QTRY_VERIFY_WITH_TIMEOUT(showsEndedRun(page()), 20000);
        QCOMPARE(resultLines(page()),
                 QStringList{QStringLiteral("top.jpg Erfolgreich verarbeitet")});
        QVERIFY(!fs::exists(testFolder() / "sub" / "deep.kml"));

        click(page(), "startButton");
        QTRY_VERIFY(fs::exists(testFolder() / "sub" / "deep.kml"));
        QTRY_COMPARE(resultLines(page()).size(), 2);
    }
};

}  // namespace fotokml

QTEST_MAIN(fotokml::StartSearchTest)
#include "start_search_test.moc"
