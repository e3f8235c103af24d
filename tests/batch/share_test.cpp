// fotokml-batch on a simulated network share: bench/'s latency file system (FUSE) mirrors a small
// tree and answers every request after a fixed delay, with many requests in flight. The run over
// the mount must give the outcomes and KML files that a run on local disk gives, and change
// nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";
// Empty when libfuse3 was not found and the file system was not built.
constexpr std::string_view kLatencyFs = FOTOKML_LATENCY_FS;
// A short round trip: enough to put many requests in flight, short enough for a quick test.
constexpr int kLatencyMicroseconds = 300;
constexpr auto kMountTimeout = 5s;
constexpr auto kRunTimeout = 60s;
constexpr auto kToolTimeout = 10s;

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::string describe(const std::optional<int>& status) {
    if (!status) {
        return "still running";
    }
    if (WIFEXITED(*status)) {
        return "exit status " + std::to_string(WEXITSTATUS(*status));
    }
    return "signal " + std::to_string(WTERMSIG(*status));
}

// Runs a small tool to its end (killed after kToolTimeout); its output goes nowhere.
bool runTool(const std::vector<std::string>& arguments) {
    ChildProcess tool(arguments, "/dev/null", "/dev/null");
    return exitedWith(tool.waitFor(kToolTimeout), 0);
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the kernel lists a FUSE mount at `mountPoint`. Reads the mount table only: a look at
// the mount point itself would wait on the file system's daemon.
bool isFuseMount(const fs::path& mountPoint) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // ID, parent ID, device, root, mount point, options, optional fields..., "-", type, ...
        std::istringstream fields(line);
        std::string field;
        std::vector<std::string> before;
        while (fields >> field && field != "-") {
            before.push_back(field);
        }
        std::string type;
        fields >> type;
        if (before.size() > 4 && before[4] == mountPoint.string() && type.starts_with("fuse")) {
            return true;
        }
    }
    return false;
}

// Why this machine cannot mount the share, or nothing when it can.
std::optional<std::string> whyNoShare() {
    if (kLatencyFs.empty()) {
        return "libfuse3 was not found when the build was configured (Debian: libfuse3-dev), so "
               "the latency file system was not built";
    }
    if (::access(std::string(kLatencyFs).c_str(), X_OK) != 0) {
        return "the latency file system " + std::string(kLatencyFs) + " is not there";
    }
    if (::geteuid() != 0) {
        return "mounting the share needs root";
    }
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    }
    ::close(device);
    if (!onPath("fusermount3")) {
        return "fusermount3 is not installed (Debian: fuse3)";
    }
    return std::nullopt;
}

// The latency file system mirroring `source` at `mountPoint`, its daemon a child process in the
// foreground. Unmounted when the object goes, also when an assertion ends the test early: a mount
// left behind would outlive the test's folders.
class ShareMount {
  public:
    ShareMount(const fs::path& source, const fs::path& mountPoint, const fs::path& logFolder)
        : mountPoint_(mountPoint),
          errors_(logFolder / "latency_fs.err"),
          daemon_(
              {std::string(kLatencyFs), "-f", "--latency=" + std::to_string(kLatencyMicroseconds),
               source.string(), mountPoint.string()},
              logFolder / "latency_fs.out", errors_) {}
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;
    ~ShareMount() { unmount(); }

    // Waits until the kernel lists the mount: nothing once it is there, else why it is not.
    std::optional<std::string> waitUntilMounted() {
        if (!daemon_.started()) {
            return "the latency file system cannot be started";
        }
        const auto deadline = std::chrono::steady_clock::now() + kMountTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (isFuseMount(mountPoint_)) {
                return std::nullopt;
            }
            if (!daemon_.running()) {
                break;
            }
            daemon_.waitFor(10ms);
        }
        return "the share did not come up at " + mountPoint_.string() + " (latency file system " +
               describe(daemon_.waitFor(0ms)) + "): " + testing::readFile(errors_);
    }

    // Unmounts, lazily when the mount stays busy, and waits for the daemon to end.
    void unmount() {
        if (isFuseMount(mountPoint_)) {
            bool unmounted = false;
            for (int attempt = 0; attempt < 20 && !unmounted; ++attempt) {
                unmounted = runTool({"fusermount3", "-u", mountPoint_.string()});
                if (!unmounted) {
                    std::this_thread::sleep_for(100ms);
                }
            }
            if (!unmounted) {
                runTool({"fusermount3", "-u", "-z", mountPoint_.string()});
            }
        }
        if (!daemon_.waitFor(kToolTimeout)) {
            daemon_.signal(SIGTERM);
            daemon_.waitFor(kToolTimeout);
        }
    }

    // The daemon's raw wait status once it has ended.
    std::optional<int> daemonStatus() { return daemon_.waitFor(0ms); }
    std::string daemonErrors() const { return testing::readFile(errors_); }

  private:
    fs::path mountPoint_;
    fs::path errors_;
    ChildProcess daemon_;
};

// Every file and folder below `root` by its relative path, with a file's contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        entries[name] = entry.is_directory() ? "(folder)" : testing::readFile(entry.path());
    }
    return entries;
}

bool hasPhotoEnding(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name.ends_with(".jpg") || name.ends_with(".jpeg");
}

// The photos below `folder` in the order the listing takes them: the entries as the file system
// yields them, each subfolder's photos where its entry comes. The share passes its source's order
// on unchanged.
void addInListOrder(const fs::path& folder, const fs::path& relative,
                    std::vector<std::string>& photos) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            addInListOrder(entry.path(), relative / name, photos);
        } else if (entry.is_regular_file() && hasPhotoEnding(name)) {
            photos.push_back((relative / name).string());
        }
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A text of the run with the folder the run was given written as "<root>".
std::string withRoot(const std::string& text, const fs::path& root) {
    return replaceAll(text, root.string(), "<root>");
}

// A KML file as a run over `root` wrote it, without what differs from run to run: the folder it
// was given, and the marker number drawn at random for each placemark.
std::string comparableKml(const fs::path& file, const fs::path& root) {
    static const std::regex kMarker("draw_marker_[0-9]+");
    return std::regex_replace(withRoot(testing::readFile(file), root), kMarker, "draw_marker_N");
}

// One line of --json output, the line itself (with "<root>") and its object.
struct JsonLine {
    std::string text;
    QJsonObject object;
};

// The --json lines of a run over `root`, keyed by photo path relative to `root`, and the paths in
// the order of the lines.
struct JsonOutput {
    std::map<std::string, JsonLine> lines;
    std::vector<std::string> order;
};

JsonOutput parseJsonLines(const std::string& out, const fs::path& root) {
    JsonOutput output;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start)) {
        const std::string line = out.substr(start, end - start);
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        const QJsonObject object = document.object();
        const fs::path path = object["path"].toString().toStdString();
        const std::string relative = path.lexically_relative(root).string();
        output.order.push_back(relative);
        output.lines[relative] = {withRoot(line, root), object};
    }
    EXPECT_EQ(start, out.size()) << "unfinished last line: " << out.substr(start);
    return output;
}

// A photo of the tree on the share: where it lies, which fixture it is, and what the run makes of
// it.
struct TreePhoto {
    const char* path;
    const char* fixture;
    const char* outcome;
    double latitude = 0;
    double longitude = 0;
    const char* placemarkName = "";
};

// a.jpg and a.jpeg share one KML file; north.kml is there from an earlier run.
const TreePhoto kTree[] = {
    {"a.jpg", "be_north_east.jpg", "written", 48.5, 11.0, "2023-07-14 16:05"},
    {"a.jpeg", "le_south_west.jpg", "written", -(33 + 52 / 60.0 + 36 / 3600.0),
     -(151 + 12 / 60.0 + 30 / 3600.0), "2022-01-01 00:00"},
    {"plain.jpg", "no_gps.jpg", "noGeoData"},
    {"2023-07-trip/north.jpg", "be_north_east.jpg", "written", 48.5, 11.0, "2023-07-14 16:05"},
    {"2023-07-trip/grid.jpg", "heic_grid.jpg", "written", 48.5, 11.0, "2023-07-14 16:05"},
    {"2023-07-trip/bare.jpg", "no_exif.jpg", "noGeoData"},
    {"2023-07-trip/day2/south.JPG", "le_south_west.jpg", "written", -(33 + 52 / 60.0 + 36 / 3600.0),
     -(151 + 12 / 60.0 + 30 / 3600.0), "2022-01-01 00:00"},
    {"2023-07-trip/day2/broken.jpg", "truncated.jpg", "failed"},
};
constexpr const char* kOldKml = "2023-07-trip/north.kml";
constexpr const char* kSummary =
    "Fertig: 5 KML-Dateien geschrieben, 2 Fotos ohne Geodaten, 1 Fehler.\n";

std::string kmlOf(const std::string& photo) {
    return fs::path(photo).replace_extension(".kml").string();
}

class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const TreePhoto& photo : kTree) {
            fs::create_directories((source_ / photo.path).parent_path());
            fs::copy_file(kPhotos / photo.fixture, source_ / photo.path);
        }
        fs::create_directories(source_ / "empty");
        testing::writeFile(source_ / "notes.txt", "not a photo\n");
        testing::writeFile(source_ / kOldKml, "<kml>an earlier run's placemark</kml>\n");
        fs::create_directories(mountPoint_);
        // Beside the share, out of its reach.
        fs::copy_file(kPhotos / "be_north_east.jpg", dir_.path() / "beside.jpg");
    }

    // Runs fotokml-batch --recursive --json over `folder`, killed after kRunTimeout.
    std::optional<int> runBatch(const fs::path& folder, const std::string& name) {
        ChildProcess batch({FOTOKML_BATCH, "--recursive", "--json", folder.string()},
                           scratch_.path() / (name + ".out"), scratch_.path() / (name + ".err"));
        EXPECT_TRUE(batch.started());
        const std::optional<int> status = batch.waitFor(kRunTimeout);
        EXPECT_TRUE(status) << "fotokml-batch over " << folder << " did not end within "
                            << kRunTimeout.count() << " s";
        return status;
    }
    std::string output(const std::string& name, const char* stream) const {
        return testing::readFile(scratch_.path() / (name + stream));
    }

    TempDir dir_;      // the share's source tree, its mount point, and a photo beside them
    TempDir scratch_;  // the programs' output and the copy on local disk
    const fs::path source_ = dir_.path() / "share";
    const fs::path mountPoint_ = dir_.path() / "mount";
    const fs::path local_ = scratch_.path() / "local";
};

TEST_F(ShareTest, RecursiveRunGivesTheOutcomesAndFilesOfLocalDisk) {
    if (const std::optional<std::string> reason = whyNoShare()) {
        GTEST_SKIP() << *reason;
    }
    std::vector<std::string> listOrder;
    addInListOrder(source_, {}, listOrder);
    ASSERT_EQ(listOrder.size(), std::size(kTree));
    const auto before = snapshot(dir_.path());

    {
        ShareMount share(source_, mountPoint_, scratch_.path());
        if (const std::optional<std::string> reason = share.waitUntilMounted()) {
            GTEST_SKIP() << *reason;
        }
        const std::optional<int> status = runBatch(mountPoint_, "share");
        ASSERT_TRUE(status);
        EXPECT_TRUE(exitedWith(status, 1)) << describe(status) << "\n" << output("share", ".err");
        share.unmount();
        EXPECT_FALSE(isFuseMount(mountPoint_));
        EXPECT_TRUE(exitedWith(share.daemonStatus(), 0))
            << "latency file system: " << describe(share.daemonStatus()) << "\n"
            << share.daemonErrors();
    }
    EXPECT_TRUE(output("share", ".err").ends_with(kSummary)) << output("share", ".err");

    // Every photo once, in list order, with the outcome its fixture gives.
    const JsonOutput onShare = parseJsonLines(output("share", ".out"), mountPoint_);
    EXPECT_EQ(onShare.order, listOrder);
    for (const TreePhoto& photo : kTree) {
        SCOPED_TRACE(photo.path);
        const auto line = onShare.lines.find(photo.path);
        ASSERT_NE(line, onShare.lines.end());
        const QJsonObject& object = line->second.object;
        EXPECT_EQ(object["outcome"].toString().toStdString(), photo.outcome);
        if (std::string_view(photo.outcome) == "written") {
            EXPECT_EQ(object["kmlPath"].toString().toStdString(),
                      (mountPoint_ / kmlOf(photo.path)).string());
            EXPECT_NEAR(object["latitude"].toDouble(), photo.latitude, 1e-6);
            EXPECT_NEAR(object["longitude"].toDouble(), photo.longitude, 1e-6);
            EXPECT_EQ(object["placemarkName"].toString().toStdString(), photo.placemarkName);
        }
    }

    // Of a.jpg and a.jpeg, the later in list order leaves its placemark in a.kml.
    const auto aJpg = std::find(listOrder.begin(), listOrder.end(), "a.jpg");
    const auto aJpeg = std::find(listOrder.begin(), listOrder.end(), "a.jpeg");
    const std::string overwritten = aJpg < aJpeg ? "a.jpg" : "a.jpeg";

    // The same tree on local disk, without the photo whose placemark was overwritten, is the
    // reference for every line and every KML file.
    fs::copy(source_, local_, fs::copy_options::recursive);
    fs::remove(local_ / overwritten);
    const std::optional<int> localStatus = runBatch(local_, "local");
    ASSERT_TRUE(localStatus);
    EXPECT_TRUE(exitedWith(localStatus, 1)) << describe(localStatus);
    EXPECT_TRUE(
        output("local", ".err")
            .ends_with("Fertig: 4 KML-Dateien geschrieben, 2 Fotos ohne Geodaten, 1 Fehler.\n"))
        << output("local", ".err");
    const JsonOutput onLocalDisk = parseJsonLines(output("local", ".out"), local_);
    EXPECT_EQ(onLocalDisk.lines.size(), std::size(kTree) - 1);
    for (const auto& [photo, line] : onLocalDisk.lines) {
        const auto onShareLine = onShare.lines.find(photo);
        ASSERT_NE(onShareLine, onShare.lines.end()) << photo;
        EXPECT_EQ(onShareLine->second.text, line.text);
    }

    // On disk: the photos and everything beside the tree as before, plus one whole KML file per
    // KML name; no temporary file.
    const auto after = snapshot(dir_.path());
    std::set<std::string> kmlFiles;
    for (const TreePhoto& photo : kTree) {
        if (std::string_view(photo.outcome) == "written") {
            kmlFiles.insert((fs::path("share") / kmlOf(photo.path)).string());
        }
    }
    EXPECT_EQ(kmlFiles.size(), 4u);
    std::set<std::string> expectedNames;
    for (const auto& [name, contents] : before) {
        expectedNames.insert(name);
    }
    expectedNames.insert(kmlFiles.begin(), kmlFiles.end());
    std::set<std::string> names;
    for (const auto& [name, contents] : after) {
        names.insert(name);
        EXPECT_FALSE(fs::path(name).filename().string().starts_with(".fotokml-")) << name;
        if (kmlFiles.contains(name)) {
            continue;
        }
        const auto old = before.find(name);
        if (old != before.end()) {
            EXPECT_EQ(contents, old->second) << name << " changed";
        }
    }
    EXPECT_EQ(names, expectedNames);
    for (const std::string& kml : kmlFiles) {
        SCOPED_TRACE(kml);
        const fs::path file = dir_.path() / kml;
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_TRUE(testing::isWellFormedXml(file));
        const fs::path relative = fs::path(kml).lexically_relative("share");
        EXPECT_EQ(comparableKml(file, mountPoint_), comparableKml(local_ / relative, local_));
    }
    EXPECT_NE(after.at((fs::path("share") / kOldKml).string()),
              before.at((fs::path("share") / kOldKml).string()));
}

}  // namespace
}  // namespace fotokml
