#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_run.h"
#include "child_process.h"
#include "temp_dir.h"
#ifdef __linux__
#include "open_gate.h"
#endif

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

using Result = testing::BatchResult;

Result runBatch(const std::string& arguments) {
    return testing::runBatchCommand(FOTOKML_BATCH, arguments);
}

class BatchCommandTest : public ::testing::Test {
  protected:
    void copy(const char* fixture, const std::string& as) {
        fs::create_directories((dir_.path() / as).parent_path());
        fs::copy_file(kPhotos / fixture, dir_.path() / as);
    }
    std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

    TempDir dir_;
};

TEST_F(BatchCommandTest, ConvertsFolderAndSummarises) {
    copy("be_north_east.jpg", "a.jpg");
    copy("le_south_west.jpg", "b.jpg");
    copy("no_gps.jpg", "c.jpg");
    copy("be_north_east.jpg", "sub/d.jpg");
    const Result result = runBatch(quoted(dir_.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Fertig: 2 KML-Dateien geschrieben, 1 Foto ohne Geodaten, 0 Fehler.\n");
    EXPECT_EQ(result.err, "");  // no terminal, no progress
    EXPECT_TRUE(fs::exists(dir_.path() / "a.kml"));
    EXPECT_FALSE(fs::exists(dir_.path() / "sub/d.kml"));
    EXPECT_TRUE(testing::isWellFormedXml(dir_.path() / "b.kml"));
}

TEST_F(BatchCommandTest, RecursiveFlagDescends) {
    copy("be_north_east.jpg", "sub/deeper/d.jpg");
    const Result result = runBatch("--recursive " + quoted(dir_.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "sub/deeper/d.kml"));
}

TEST_F(BatchCommandTest, FailedPhotoPrintsLineAndExitsWithOne) {
    copy("truncated.jpg", "broken.jpg");
    copy("be_north_east.jpg", "good.jpg");
    const Result result = runBatch(quoted(dir_.path()));
    EXPECT_EQ(result.status, 1);
    const std::string broken = (dir_.path() / "broken.jpg").string();
    const std::string line = "Fehler beim Verarbeiten von " + broken + ": Exif-Daten von „" +
                             broken + "“ können nicht gelesen werden: ";
    EXPECT_TRUE(result.out.starts_with(line)) << result.out;
    EXPECT_TRUE(result.out.ends_with(
        "\nFertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 1 Fehler.\n"))
        << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

TEST_F(BatchCommandTest, RelativeFolderGivesAbsolutePhotoLinks) {
    copy("be_north_east.jpg", "a.jpg");
    const std::string command = "cd " + quoted(dir_.path()) + " && '" + FOTOKML_BATCH + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string kml = testing::readFile(dir_.path() / "a.kml");
    EXPECT_NE(kml.find("file://" + (dir_.path() / "a.jpg").string()), std::string::npos);
}

// "link/.." is the folder above the link's target, not the folder of the link: the photo link
// names the photo that was read.
TEST_F(BatchCommandTest, FolderGivenThroughALinkAndDotDotLinksThePhotoThatWasRead) {
    copy("be_north_east.jpg", "a/b/x.jpg");
    fs::create_directories(dir_.path() / "a/b/c");
    fs::create_directory_symlink(dir_.path() / "a/b/c", dir_.path() / "link");
    copy("le_south_west.jpg", "x.jpg");  // what the text "link/../x.jpg" would suggest
    ASSERT_EQ(runBatch(quoted(dir_.path() / "link/..")).status, 0);
    const std::string kml = testing::readFile(dir_.path() / "a/b/x.kml");
    EXPECT_NE(kml.find("file://" + (dir_.path() / "a/b/x.jpg").string()), std::string::npos) << kml;
    EXPECT_EQ(kml.find("file://" + (dir_.path() / "x.jpg").string()), std::string::npos) << kml;
    EXPECT_FALSE(fs::exists(dir_.path() / "x.kml"));
}

struct UnusableCase {
    const char* arguments;  // %D is the test's folder
    const char* message;
};

TEST_F(BatchCommandTest, UnusableFolderOrArgumentsExitWithTwo) {
    testing::writeFile(dir_.path() / "file", "x");
    const UnusableCase cases[] = {
        {"%D/missing", "Das ausgewählte Verzeichnis existiert nicht.\n"},
        {"%D/file", "Das ausgewählte Verzeichnis existiert nicht.\n"},
        {"''", "Bitte wählen Sie zuerst ein Verzeichnis aus.\n"},
        {"", "Aufruf: fotokml-batch"},
        {"--bogus %D", "fotokml-batch: unbekanntes Argument „--bogus“"},
        {"%D %D", "fotokml-batch: unbekanntes Argument"},
    };
    for (const UnusableCase& c : cases) {
        std::string arguments = c.arguments;
        for (auto at = arguments.find("%D"); at != std::string::npos; at = arguments.find("%D")) {
            arguments.replace(at, 2, quoted(dir_.path()));
        }
        const Result result = runBatch(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_TRUE(result.err.starts_with(c.message)) << arguments << ": " << result.err;
        EXPECT_EQ(result.out, "") << arguments;
    }
}

TEST_F(BatchCommandTest, DoubleDashEndsTheOptionsAndALoneDashIsAFolder) {
    copy("be_north_east.jpg", "-/a.jpg");
    copy("be_north_east.jpg", "-r/b.jpg");
    const std::string batch = std::string("'") + FOTOKML_BATCH + "'";
    const std::string inDir = "cd " + quoted(dir_.path()) + " && ";
    EXPECT_EQ(std::system((inDir + batch + " - >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((inDir + batch + " -- -r >/dev/null").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir_.path() / "-/a.kml"));
    EXPECT_TRUE(fs::exists(dir_.path() / "-r/b.kml"));
    EXPECT_NE(runBatch("--help").out.find("--"), std::string::npos);

    // After "--" the help and version options are folder names as well.
    TempDir scratch;
    for (const std::string folder : {"-h", "--help", "--version"}) {
        copy("be_north_east.jpg", folder + "/c.jpg");
        const fs::path out = scratch.path() / "out";
        EXPECT_EQ(
            std::system((inDir + batch + " -- " + folder + " >'" + out.string() + "'").c_str()), 0)
            << folder;
        EXPECT_EQ(testing::readFile(out),
                  "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n")
            << folder;
        EXPECT_TRUE(fs::exists(dir_.path() / folder / "c.kml")) << folder;
    }
}

// A KML file as the command leaves it: one whole document.
bool isWholeKml(const fs::path& path) {
    const std::string text = testing::readFile(path);
    return text.starts_with("<?xml") && text.ends_with("</kml>") &&
           std::count(text.begin(), text.end(), '\n') == 33;
}

// Every KML file in `folder` is whole, and no temporary file is left.
void expectOnlyWholeKmlFiles(const fs::path& folder, bool temporaryAllowed = false) {
    std::size_t whole = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".fotokml-")) {
            EXPECT_TRUE(temporaryAllowed) << name;
        } else if (entry.path().extension() == ".kml") {
            EXPECT_TRUE(isWholeKml(entry.path())) << name;
            ++whole;
        }
    }
    EXPECT_GT(whole, 0u);
}

// How long a batch command under test may take before it counts as hanging.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// The batch command over `folder` as a child process, its standard output in `output`.
ChildProcess batchProcess(const fs::path& folder, const fs::path& output,
                          std::vector<std::string> options = {}) {
    options.insert(options.begin(), FOTOKML_BATCH);
    options.push_back(folder.string());
    return {options, output, output.string() + ".err"};
}

// Waits until the folder's modification time is no longer `before`: once the first KML file is
// written or replaced, a run is under way. Gives up after 30 seconds.
void waitUntilChanged(const fs::path& folder, fs::file_time_type before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::last_write_time(folder) == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Interrupted during a re-run over many photos: the KML files are all whole (the earlier run's or
// the new one's), and the command reports what it did.
TEST_F(BatchCommandTest, InterruptionLeavesOnlyWholeKmlFiles) {
    for (int i = 0; i < 3000; ++i) {
        copy("be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
    }
    ASSERT_EQ(runBatch(quoted(dir_.path())).status, 0);
    TempDir scratch;
    const fs::path out = scratch.path() / "out";
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        const auto folderChanged = fs::last_write_time(dir_.path());
        ChildProcess batch = batchProcess(dir_.path(), out);
        ASSERT_TRUE(batch.started());
        waitUntilChanged(dir_.path(), folderChanged);
        batch.signal(number);
        const int status = batch.waitFor(kRunTimeout).value_or(-1);
        if (number == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            expectOnlyWholeKmlFiles(dir_.path(), true);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << number;
        const std::string text = testing::readFile(out);
        if (text.starts_with("Fertig: ")) {
            EXPECT_EQ(WEXITSTATUS(status), 0);  // the run was over before the signal came
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 128 + number);
            EXPECT_TRUE(text.starts_with("Abgebrochen: ")) << text;
            EXPECT_NE(text.find("Fotos nicht verarbeitet."), std::string::npos) << text;
        }
        expectOnlyWholeKmlFiles(dir_.path());
    }
    // A temporary that a killed run left a while ago goes with the next run.
    const fs::path leftover = dir_.path() / ".fotokml-0123456789ab.tmp";
    testing::writeFile(leftover, "<?xml");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_EQ(runBatch(quoted(dir_.path())).status, 0);
    EXPECT_FALSE(fs::exists(leftover));
}

// Started to ignore SIGHUP, as nohup starts a command: a closed terminal does not stop the run.
TEST_F(BatchCommandTest, IgnoredHangupDoesNotStopTheRun) {
    for (int i = 0; i < 3000; ++i) {
        copy("be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
    }
    TempDir scratch;
    const fs::path out = scratch.path() / "out";
    const auto folderChanged = fs::last_write_time(dir_.path());
    ChildProcess batch(
        {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$1\"", FOTOKML_BATCH, dir_.path().string()},
        out, out.string() + ".err");
    ASSERT_TRUE(batch.started());
    waitUntilChanged(dir_.path(), folderChanged);
    batch.signal(SIGHUP);
    const int status = batch.waitFor(kRunTimeout).value_or(-1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(testing::readFile(out).starts_with("Fertig: 3000 KML-Dateien geschrieben"))
        << testing::readFile(out);
}

// Interrupted during a first run over many folders, with photos of several folders under way at
// once: photos further down the list may be done while one before them was never begun. Every
// KML file on disk belongs to a photo reported as written, and every photo reported as written
// has its KML file.
TEST_F(BatchCommandTest, InterruptedRunReportsEveryKmlFileItWrote) {
    for (int folder = 0; folder < 8; ++folder) {
        for (int i = 0; i < 400; ++i) {
            copy("be_north_east.jpg",
                 "f" + std::to_string(folder) + "/p" + std::to_string(i) + ".jpg");
        }
    }
    TempDir scratch;
    const fs::path out = scratch.path() / "out";
    ChildProcess batch = batchProcess(dir_.path(), out, {"--recursive", "--json"});
    ASSERT_TRUE(batch.started());
    // Once the first line is out, the run is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testing::readFile(out).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    batch.signal(SIGINT);
    const int status = batch.waitFor(kRunTimeout).value_or(-1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 128 + SIGINT || WEXITSTATUS(status) == 0);

    std::set<std::string> reported;
    std::istringstream lines(testing::readFile(out));
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        ASSERT_EQ(object["outcome"].toString(), "written") << line;
        reported.insert(object["kmlPath"].toString().toStdString());
    }
    std::set<std::string> onDisk;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        if (entry.path().extension() == ".kml") {
            onDisk.insert(entry.path().string());
        }
    }
    EXPECT_FALSE(onDisk.empty());
    EXPECT_EQ(reported, onDisk);
}

TEST_F(BatchCommandTest, TwoProcessesOverOneFolderLeaveWholeDocuments) {
    for (int i = 0; i < 1500; ++i) {
        copy(i % 2 == 0 ? "be_north_east.jpg" : "le_south_west.jpg",
             "p" + std::to_string(i) + ".jpg");
    }
    TempDir scratch;
    ChildProcess first = batchProcess(dir_.path(), scratch.path() / "first");
    ChildProcess second = batchProcess(dir_.path(), scratch.path() / "second");
    ASSERT_TRUE(first.started() && second.started());
    const int firstStatus = first.waitFor(kRunTimeout).value_or(-1);
    const int secondStatus = second.waitFor(kRunTimeout).value_or(-1);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    expectOnlyWholeKmlFiles(dir_.path());
}

// "| head -1": the reader goes away; the command ends quietly and leaves only whole files.
TEST_F(BatchCommandTest, ClosedStandardOutputEndsTheCommandQuietly) {
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "p" + std::to_string(i);
        copy("be_north_east.jpg", name + ".jpg");
        if (i % 2 == 0) {
            fs::create_directory(dir_.path() / (name + ".kml"));  // fails with a console line
        }
    }
    TempDir scratch;
    const std::string command = "'" + std::string(FOTOKML_BATCH) + "' " + quoted(dir_.path()) +
                                " 2>'" + (scratch.path() / "err").string() +
                                "' | head -1 >/dev/null; echo ${PIPESTATUS[0]}";
    const fs::path script = scratch.path() / "script.sh";
    testing::writeFile(script, command);
    std::FILE* pipe = ::popen(("bash '" + script.string() + "'").c_str(), "r");
    char buffer[64] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    EXPECT_EQ(std::string(buffer, n), "141\n");
    EXPECT_EQ(testing::readFile(scratch.path() / "err"), "");
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".fotokml-")) << name;
        if (entry.is_regular_file() && entry.path().extension() == ".kml") {
            EXPECT_TRUE(isWholeKml(entry.path())) << name;
        }
    }
}

// The batch command as a child process whose standard output is a pipe that nobody reads: its
// reading end is closed before the command starts, so that the command's first write to it fails
// (SIGPIPE, EPIPE). Standard error goes to `errors`.
class ClosedOutputChild : public testing::StartedChild {
  public:
    ClosedOutputChild(const std::vector<std::string>& arguments, const fs::path& errors) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        ::close(ends[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        spawn(arguments, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
    }
};

// A run of one photo whose line on standard output is the run's last: the write fails, and the run
// ends in the same delivery, before the event loop has taken the SIGPIPE that the write raised.
// The command still ends as that signal ends it: status 141, quietly, its KML files whole.
struct ClosedOutputCase {
    const char* name;
    std::vector<std::string> options;
    const char* fixture;
    bool writesKml;
};

TEST_F(BatchCommandTest, ClosedStandardOutputEndsWith141AlsoWhenTheRunEndsFirst) {
    const ClosedOutputCase cases[] = {
        {"its JSON line", {"--json"}, "be_north_east.jpg", true},
        {"its failure line", {}, "truncated.jpg", false},
    };
    for (const ClosedOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TempDir scratch;
        fs::copy_file(kPhotos / c.fixture, folder.path() / "photo.jpg");
        std::vector<std::string> arguments = {FOTOKML_BATCH};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(folder.str());
        ClosedOutputChild batch(arguments, scratch.path() / "err");
        ASSERT_TRUE(batch.started());
        const std::optional<int> status = batch.waitFor(kRunTimeout);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFEXITED(*status)) << "signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGPIPE);
        EXPECT_EQ(testing::readFile(scratch.path() / "err"), "");
        EXPECT_EQ(fs::exists(folder.path() / "photo.kml"), c.writesKml);
        if (c.writesKml) {
            EXPECT_TRUE(isWholeKml(folder.path() / "photo.kml"));
        }
    }
}

#ifdef __linux__
// The signals that the command's process has a handler for, and those it ignores, as the kernel
// shows them: a mask with bit n - 1 for signal n.
struct SignalDispositions {
    unsigned long long caught = 0;
    unsigned long long ignored = 0;
};

std::optional<SignalDispositions> dispositionsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    SignalDispositions dispositions;
    int found = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) {
            dispositions.caught = std::stoull(line.substr(7), nullptr, 16);
            ++found;
        } else if (line.starts_with("SigIgn:")) {
            dispositions.ignored = std::stoull(line.substr(7), nullptr, 16);
            ++found;
        }
    }
    return found == 2 ? std::optional(dispositions) : std::nullopt;
}

constexpr unsigned long long bitOf(int signal) {
    return 1ULL << (signal - 1);
}

// Started to ignore one of the signals that end a run, as nohup or a shell's background job starts
// a command: SIGHUP, SIGINT and SIGTERM stay ignored, and the others are taken. SIGPIPE is taken
// even then, so that a closed output ends the run at once rather than after its last photo. Seen
// while the run's photo is held at its open.
TEST_F(BatchCommandTest, SignalIgnoredAtTheStartStaysIgnoredButSigpipe) {
    struct NamedSignal {
        int number;
        const char* name;
    };
    const NamedSignal kSignals[] = {
        {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"}};
    copy("be_north_east.jpg", "photo.jpg");
    const fs::path photo = dir_.path() / "photo.jpg";
    TempDir scratch;
    for (const auto& [ignoredAtStart, ignoredName] : kSignals) {
        SCOPED_TRACE(std::string("started with ") + ignoredName + " ignored");
        std::unique_ptr<ChildProcess> batch;
        // Declared after the command: it goes first and lets the held open through.
        testing::OpenGate gate([&photo](const fs::path& file) { return file == photo; });
        if (gate.unavailable()) {
            GTEST_SKIP() << *gate.unavailable();
        }
        ASSERT_TRUE(gate.watch(dir_.path())) << *gate.unavailable();
        const fs::path out = scratch.path() / "out";
        batch = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                "/bin/sh", "-c",
                "trap '' " + std::to_string(ignoredAtStart) + "; exec \"$0\" \"$1\"", FOTOKML_BATCH,
                dir_.path().string()},
            out, out.string() + ".err");
        ASSERT_TRUE(batch->started());
        ASSERT_TRUE(gate.waitForOpen(photo));
        const std::optional<SignalDispositions> dispositions = dispositionsOf(batch->pid());
        gate.release();
        ASSERT_TRUE(dispositions);
        for (const auto& [signal, name] : kSignals) {
            const bool taken = signal == SIGPIPE || signal != ignoredAtStart;
            EXPECT_EQ((dispositions->caught & bitOf(signal)) != 0, taken) << name << " caught";
            EXPECT_EQ((dispositions->ignored & bitOf(signal)) != 0, !taken) << name << " ignored";
        }
        const int status = batch->waitFor(kRunTimeout).value_or(-1);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(testing::readFile(out),
                  "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n");
        fs::remove(dir_.path() / "photo.kml");
    }
}
#endif

// --json: one object per photo in list order on standard output, everything else on standard
// error.
TEST_F(BatchCommandTest, JsonLinesDescribeEveryPhoto) {
    copy("be_north_east.jpg", "north.jpg");
    copy("no_gps.jpg", "plain.jpg");
    copy("truncated.jpg", "broken.jpg");
    const Result result = runBatch("--json " + quoted(dir_.path()));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Fertig: 1 KML-Datei geschrieben"), std::string::npos) << result.err;

    std::map<std::string, QJsonObject> objects;
    std::size_t start = 0;
    for (std::size_t end = result.out.find('\n'); end != std::string::npos;
         start = end + 1, end = result.out.find('\n', start)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray::fromStdString(result.out.substr(start, end - start)), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.substr(start, end - start);
        ASSERT_TRUE(document.isObject());
        const QJsonObject object = document.object();
        objects[fs::path(object["path"].toString().toStdString()).filename().string()] = object;
    }
    EXPECT_EQ(start, result.out.size());
    ASSERT_EQ(objects.size(), 3u);

    const QJsonObject& north = objects["north.jpg"];
    EXPECT_EQ(north["outcome"].toString(), "written");
    EXPECT_EQ(north["kmlPath"].toString().toStdString(), (dir_.path() / "north.kml").string());
    EXPECT_EQ(north["latitude"].toDouble(), 48.5);
    EXPECT_EQ(north["longitude"].toDouble(), 11.0);
    EXPECT_EQ(north["placemarkName"].toString(), "2023-07-14 16:05");
    EXPECT_EQ(objects["plain.jpg"]["outcome"].toString(), "noGeoData");
    EXPECT_FALSE(objects["plain.jpg"].contains("kmlPath"));
    EXPECT_EQ(objects["broken.jpg"]["outcome"].toString(), "failed");
    EXPECT_TRUE(objects["broken.jpg"]["reason"].toString().startsWith("Exif-Daten von „"));
}

TEST_F(BatchCommandTest, HelpExplainsUsage) {
    const Result result = runBatch("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        result.out.starts_with("Aufruf: fotokml-batch [--recursive] [--json] [--] VERZEICHNIS\n"));
    EXPECT_NE(result.out.find("Exit-Status"), std::string::npos);
    EXPECT_NE(result.out.find("--version"), std::string::npos);
}

TEST_F(BatchCommandTest, VersionPrintsTheProjectVersion) {
    for (const char* arguments : {"--version", "--version --bogus", "--recursive --version"}) {
        const Result result = runBatch(arguments);
        EXPECT_EQ(result.status, 0) << arguments;
        EXPECT_EQ(result.out, "fotokml-batch " FOTOKML_PROJECT_VERSION "\n") << arguments;
        EXPECT_EQ(result.err, "") << arguments;
    }
}

}  // namespace
}  // namespace fotokml
