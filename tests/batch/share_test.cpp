// fotokml-batch on a simulated network share: bench/'s latency file system (FUSE) mirrors a small
// tree and answers every request after a fixed delay, with many requests in flight. The run over
// the mount must give the outcomes and KML files that a run on local disk gives, and change
// nothing else. Mounted with switches, the same file system behaves as some servers do: names
// compared without letter case (APFS, SMB), or permission changes refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
// foreground, with the file system's `switches` (--case-insensitive, --refuse-chmod). Unmounted
// when the object goes, also when an assertion ends the test early: a mount left behind would
// outlive the test's folders.
class ShareMount {
  public:
    ShareMount(const fs::path& source, const fs::path& mountPoint, const fs::path& logFolder,
               const std::vector<std::string>& switches = {},
               int latencyMicroseconds = kLatencyMicroseconds)
        : mountPoint_(mountPoint),
          errors_(logFolder / "latency_fs.err"),
          daemon_(daemonArguments(source, mountPoint, switches, latencyMicroseconds),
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
    static std::vector<std::string> daemonArguments(const fs::path& source,
                                                    const fs::path& mountPoint,
                                                    const std::vector<std::string>& switches,
                                                    int latencyMicroseconds) {
        std::vector<std::string> arguments = {std::string(kLatencyFs), "-f",
                                              "--latency=" + std::to_string(latencyMicroseconds)};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        arguments.push_back(source.string());
        arguments.push_back(mountPoint.string());
        return arguments;
    }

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

// The folders of a test over the share, and fotokml-batch run over one of them.
class ShareFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(source_);
        fs::create_directories(mountPoint_);
    }

    // Runs fotokml-batch with `options` over `folder`, killed after kRunTimeout.
    std::optional<int> runBatch(const fs::path& folder, const std::string& name,
                                const std::vector<std::string>& options = {"--recursive",
                                                                           "--json"}) {
        std::vector<std::string> arguments = {FOTOKML_BATCH};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(folder.string());
        ChildProcess batch(arguments, scratch_.path() / (name + ".out"),
                           scratch_.path() / (name + ".err"));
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

class ShareTest : public ShareFolders {
  protected:
    void SetUp() override {
        ShareFolders::SetUp();
        for (const TreePhoto& photo : kTree) {
            fs::create_directories((source_ / photo.path).parent_path());
            fs::copy_file(kPhotos / photo.fixture, source_ / photo.path);
        }
        fs::create_directories(source_ / "empty");
        testing::writeFile(source_ / "notes.txt", "not a photo\n");
        testing::writeFile(source_ / kOldKml, "<kml>an earlier run's placemark</kml>\n");
        // Beside the share, out of its reach.
        fs::copy_file(kPhotos / "be_north_east.jpg", dir_.path() / "beside.jpg");
    }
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

// The permission bits of `file` (its mode without the type), or -1 when it cannot be read.
int permissionsOf(const fs::path& file) {
    struct stat attributes {};
    if (::lstat(file.c_str(), &attributes) != 0) {
        return -1;
    }
    return static_cast<int>(attributes.st_mode & 07777);
}

std::string octal(int mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return "0" + text.str();
}

// The point of a written KML file, (longitude, latitude) as KML 2.2 orders them, or nothing when
// it has none.
std::optional<std::pair<double, double>> pointOf(const fs::path& kml) {
    static const std::regex kCoordinates("<coordinates>([^,<]+),([^,<]+),0</coordinates>");
    const std::string text = testing::readFile(kml);
    std::smatch match;
    if (!std::regex_search(text, match, kCoordinates)) {
        return std::nullopt;
    }
    return std::pair{std::stod(match[1].str()), std::stod(match[2].str())};
}

// The entries of one folder by name, with a file's contents.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        entries[entry.path().filename().string()] =
            entry.is_regular_file() ? testing::readFile(entry.path()) : "(not a file)";
    }
    return entries;
}

// Each test mounts the share itself, with the file system's switches.
using QuirkyShareTest = ShareFolders;

// Some shares keep permissions of their own and refuse chmod and fchmod (EPERM). A KML file that
// replaces an earlier one must then still have the earlier one's permission bits, or the photo
// fails and the earlier file stays as it was; never a written photo whose KML file has other bits.
TEST_F(QuirkyShareTest, ReplacedKmlKeepsItsPermissionsWhereTheShareRefusesChmod) {
    if (const std::optional<std::string> reason = whyNoShare()) {
        GTEST_SKIP() << *reason;
    }
    const std::string earlierKml = "<kml>an earlier run's placemark</kml>\n";
    fs::copy_file(kPhotos / "be_north_east.jpg", source_ / "photo.jpg");
    testing::writeFile(source_ / "photo.kml", earlierKml);
    ASSERT_EQ(::chmod((source_ / "photo.jpg").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((source_ / "photo.kml").c_str(), 0644), 0);
    const std::string photo = testing::readFile(source_ / "photo.jpg");

    std::optional<int> status;
    {
        ShareMount share(source_, mountPoint_, scratch_.path(), {"--refuse-chmod"});
        if (const std::optional<std::string> reason = share.waitUntilMounted()) {
            GTEST_SKIP() << *reason;
        }
        status = runBatch(mountPoint_, "share", {"--json"});
        ASSERT_TRUE(status);
        share.unmount();
        EXPECT_TRUE(exitedWith(share.daemonStatus(), 0))
            << "latency file system: " << describe(share.daemonStatus()) << "\n"
            << share.daemonErrors();
    }
    const std::string errors = output("share", ".err");
    const JsonOutput lines = parseJsonLines(output("share", ".out"), mountPoint_);
    ASSERT_EQ(lines.order, std::vector<std::string>{"photo.jpg"});
    const QJsonObject& line = lines.lines.at("photo.jpg").object;
    const std::string outcome = line["outcome"].toString().toStdString();
    const fs::path kml = source_ / "photo.kml";

    if (outcome == "written") {
        EXPECT_TRUE(exitedWith(status, 0)) << describe(status) << "\n" << errors;
        EXPECT_TRUE(
            errors.ends_with("Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n"))
            << errors;
        EXPECT_EQ(octal(permissionsOf(kml)), "0644") << "the replaced file's permission bits";
        EXPECT_NE(testing::readFile(kml), earlierKml);
        EXPECT_TRUE(testing::isWellFormedXml(kml));
        const auto point = pointOf(kml);
        ASSERT_TRUE(point) << testing::readFile(kml);
        EXPECT_DOUBLE_EQ(point->first, 11.0);
        EXPECT_DOUBLE_EQ(point->second, 48.5);
    } else {
        EXPECT_EQ(outcome, "failed") << lines.lines.at("photo.jpg").text;
        EXPECT_TRUE(exitedWith(status, 1)) << describe(status) << "\n" << errors;
        EXPECT_NE(errors.find("Fehler beim Verarbeiten von " +
                              (mountPoint_ / "photo.jpg").string() + ": "),
                  std::string::npos)
            << errors;
        EXPECT_TRUE(errors.ends_with(
            "Fertig: 0 KML-Dateien geschrieben, 0 Fotos ohne Geodaten, 1 Fehler.\n"))
            << errors;
        EXPECT_EQ(testing::readFile(kml), earlierKml);
        EXPECT_EQ(octal(permissionsOf(kml)), "0644");
    }

    // The photo as it was, and no temporary file left.
    const std::map<std::string, std::string> after = folderContents(source_);
    std::set<std::string> names;
    for (const auto& [name, contents] : after) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"photo.jpg", "photo.kml"}));
    EXPECT_EQ(after.at("photo.jpg"), photo);
    EXPECT_EQ(octal(permissionsOf(source_ / "photo.jpg")), "0644");
}

// A photo of a folder on a case-insensitive share, and its position.
struct FoldedPhoto {
    const char* name;
    const char* fixture;
};

// Ä1.jpg and ä1.jpeg write one KML file on a case-insensitive file system (Ä and ä are one letter
// after Unicode case folding), as B.jpg and b.JPEG do; the photos of a pair lie far apart.
const FoldedPhoto kFoldedPhotos[] = {
    {"\u00C41.jpg", "be_north_east.jpg"},   // Ä1.jpg: 48.5, 11.0
    {"\u00E41.jpeg", "le_south_west.jpg"},  // ä1.jpeg: -33.88, -151.21
    {"B.jpg", "srational_lat.jpg"},         // -10.0, 20.0
    {"b.JPEG", "ref_with_nul.jpg"},         // -10.0, -20.0
};

// A name folded as the share folds the names of these photos and their KML files.
std::string foldedName(std::string name) {
    name = replaceAll(std::move(name), "\u00C4", "\u00E4");
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// Photos whose KML names differ only in letter case write one file on a case-insensitive share,
// and the later photo in list order must leave its placemark there, whichever photo's write
// would come first. Whether two writes overlap is a matter of timing, so the folder is converted
// many times, on a fresh mount each time, every second time over the KML files the run before
// left (replacing them) and otherwise with none there (making them).
TEST_F(QuirkyShareTest, CaseInsensitiveShareKeepsTheLaterPhotosPlacemark) {
    if (const std::optional<std::string> reason = whyNoShare()) {
        GTEST_SKIP() << *reason;
    }
    constexpr int kRuns = 20;
    std::map<std::string, std::string> photos;
    for (const FoldedPhoto& photo : kFoldedPhotos) {
        fs::copy_file(kPhotos / photo.fixture, source_ / photo.name);
        photos[photo.name] = testing::readFile(source_ / photo.name);
    }
    std::vector<std::string> listOrder;
    addInListOrder(source_, {}, listOrder);
    ASSERT_EQ(listOrder.size(), std::size(kFoldedPhotos));

    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(kRuns));
        if (run % 2 == 1) {
            for (const fs::directory_entry& entry : fs::directory_iterator(source_)) {
                if (!photos.contains(entry.path().filename().string())) {
                    fs::remove(entry.path());
                }
            }
        }
        const std::string name = "run" + std::to_string(run);
        std::optional<int> status;
        {
            ShareMount share(source_, mountPoint_, scratch_.path(), {"--case-insensitive"}, 0);
            if (const std::optional<std::string> reason = share.waitUntilMounted()) {
                GTEST_SKIP() << *reason;
            }
            status = runBatch(mountPoint_, name, {"--json"});
            ASSERT_TRUE(status);
            share.unmount();
            ASSERT_TRUE(exitedWith(share.daemonStatus(), 0))
                << "latency file system: " << describe(share.daemonStatus()) << "\n"
                << share.daemonErrors();
        }
        const std::string errors = output(name, ".err");
        EXPECT_TRUE(exitedWith(status, 0)) << describe(status) << "\n" << errors;
        EXPECT_TRUE(errors.ends_with(
            "Fertig: 4 KML-Dateien geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n"))
            << errors;

        // Every photo written, in list order.
        const JsonOutput lines = parseJsonLines(output(name, ".out"), mountPoint_);
        ASSERT_EQ(lines.order, listOrder);
        for (const auto& [photo, line] : lines.lines) {
            EXPECT_EQ(line.object["outcome"].toString().toStdString(), "written") << line.text;
        }

        // The photos as they were, one KML file for each folded name and nothing else.
        std::map<std::string, std::string> kmlFiles;  // by folded name: the name stored
        for (const auto& [stored, contents] : folderContents(source_)) {
            const auto photo = photos.find(stored);
            if (photo != photos.end()) {
                EXPECT_EQ(contents, photo->second) << stored << " changed";
                continue;
            }
            const auto [at, inserted] = kmlFiles.try_emplace(foldedName(stored), stored);
            EXPECT_TRUE(inserted) << "two files of one name: " << at->second << " and " << stored;
        }
        std::set<std::string> foldedKmlNames;
        for (const auto& [folded, stored] : kmlFiles) {
            foldedKmlNames.insert(folded);
        }
        ASSERT_EQ(foldedKmlNames, (std::set<std::string>{"\u00E41.kml", "b.kml"}));

        // Of each pair, the later photo in list order left its placemark.
        for (const auto& [folded, stored] : kmlFiles) {
            SCOPED_TRACE(stored);
            std::vector<std::string> pair;
            for (const std::string& photo : listOrder) {
                if (foldedName(kmlOf(photo)) == folded) {
                    pair.push_back(photo);
                }
            }
            ASSERT_EQ(pair.size(), 2u);
            const QJsonObject& earlier = lines.lines.at(pair.front()).object;
            const QJsonObject& later = lines.lines.at(pair.back()).object;
            ASSERT_NE(std::pair(earlier["longitude"].toDouble(), earlier["latitude"].toDouble()),
                      std::pair(later["longitude"].toDouble(), later["latitude"].toDouble()));
            const fs::path kml = source_ / stored;
            EXPECT_TRUE(testing::isWellFormedXml(kml));
            const auto point = pointOf(kml);
            ASSERT_TRUE(point) << testing::readFile(kml);
            EXPECT_EQ(*point,
                      std::pair(later["longitude"].toDouble(), later["latitude"].toDouble()))
                << "the placemark of " << pair.back() << " (later) should remain, not that of "
                << pair.front() << " at " << earlier["longitude"].toDouble() << ","
                << earlier["latitude"].toDouble();
        }
    }
}

}  // namespace
}  // namespace fotokml
