// fotokml-batch under the limits that a system sets on a process, and stopped while photos that
// write one KML file wait for each other: no thread, little address space or few descriptors to be
// had. Every run ends with its summary line, and leaves whole KML files, unchanged photos and no
// temporary file behind.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "conversion/kml/kml_file.h"
#include "conversion/local_date_time.h"
#include "temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define FOTOKML_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOTOKML_ADDRESS_SANITIZER 1
#endif
#endif

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::StartedChild;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

// be_north_east.jpg: its position and capture time, from which its KML file follows.
constexpr double kLatitude = 48.5;
constexpr double kLongitude = 11.0;
const LocalDateTime kCaptureTime = *LocalDateTime::fromFieldsWithCarry(2023, 7, 14, 16, 5, 9);

// How long a batch command under test may take before it counts as hanging.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// The status of a child that could not set up its limits or user, or start the command.
constexpr int kSetupFailed = 125;

struct ResourceLimit {
    int resource;
    rlim_t value;
};

// fotokml-batch as a child process, under resource limits (soft and hard) and, where given, as
// another user; its standard output and error in files. The limits are set in the child before
// the command starts, so the command meets them from its first instruction on. Killed and reaped
// when the object goes, so that no test leaves a process behind.
class LimitedBatch : public StartedChild {
  public:
    LimitedBatch(std::vector<std::string> arguments, const fs::path& output,
                 const std::vector<ResourceLimit>& limits = {},
                 std::optional<uid_t> user = std::nullopt)
        : output_(output) {
        arguments.insert(arguments.begin(), FOTOKML_BATCH);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            ::open(errorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in >= 0 && out >= 0 && err >= 0) {
            pid_ = ::fork();
            if (pid_ == 0) {
                // Only async-signal-safe calls from here to the exec.
                if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
                    ::dup2(err, STDERR_FILENO) < 0) {
                    ::_exit(kSetupFailed);
                }
                // Nothing of the test's own counts against a descriptor limit.
                ::close_range(3, ~0U, 0);
                // A command that aborts leaves no core file in the build folder.
                const rlimit noCore{0, 0};
                ::setrlimit(RLIMIT_CORE, &noCore);
                for (const ResourceLimit& limit : limits) {
                    const rlimit value{limit.value, limit.value};
                    if (::setrlimit(limit.resource, &value) != 0) {
                        ::_exit(kSetupFailed);
                    }
                }
                if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 ||
                             ::setuid(*user) != 0)) {
                    ::_exit(kSetupFailed);
                }
                ::execv(argv[0], argv.data());
                ::_exit(kSetupFailed);
            }
        }
        for (const int fd : {in, out, err}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    std::string output() const { return readFile(output_); }
    std::string errors() const { return readFile(errorsPath()); }

  private:
    fs::path errorsPath() const { return output_.string() + ".err"; }

    fs::path output_;
};

// How a child ended, in words, for the messages of failed expectations.
std::string describeStatus(const std::optional<int>& status) {
    if (!status) {
        return "still running after " + std::to_string(kRunTimeout.count()) + " s";
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status)) +
               (WCOREDUMP(*status) ? " (core dumped)" : "");
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A tmpfs mounted on a fresh folder for the life of the object, where the test may mount one (as
// root), else the plain folder. A tmpfs lists a folder's entries in the order in which they were
// made (newest first), so photos made one after another lie together in the run's list, as a
// camera's photos do; other file systems may list them in the order of a hash of their names.
class PhotoFolder {
  public:
    PhotoFolder() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64m") == 0; }
    PhotoFolder(const PhotoFolder&) = delete;
    PhotoFolder& operator=(const PhotoFolder&) = delete;
    ~PhotoFolder() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

// The photos of a test and the KML files they write.
class Photos {
  public:
    void add(const fs::path& path, bool withPosition) {
        fs::create_directories(path.parent_path());
        fs::copy_file(kPhotos / (withPosition ? "be_north_east.jpg" : "no_gps.jpg"), path);
        paths_.push_back(path.string());
        if (withPosition) {
            writers_[kmlPath(path.string())].push_back(path.string());
            withPosition_.insert(path.string());
        } else {
            ++withoutPosition_;
        }
        contents_[path.string()] = readFile(path);
    }

    std::size_t size() const { return paths_.size(); }
    std::size_t withoutPosition() const { return withoutPosition_; }
    const std::vector<std::string>& paths() const { return paths_; }
    // For each KML file, the photos with a position that write it.
    const std::map<std::string, std::vector<std::string>>& writers() const { return writers_; }
    bool hasPosition(const std::string& photo) const { return withPosition_.contains(photo); }

    // Whether `kml` is, byte for byte, the document that one of the photos writing `kmlPath`
    // writes, with the marker number that it holds.
    bool isWholeDocument(const std::string& kmlPath, const std::string& kml) const {
        static const std::regex kMarker("id=\"draw_marker_([0-9]+)\"");
        std::smatch marker;
        if (!std::regex_search(kml, marker, kMarker)) {
            return false;
        }
        const int number = std::stoi(marker[1].str());
        for (const std::string& photo : writers_.at(kmlPath)) {
            if (kml == detail::kmlDocument(photo, kCaptureTime, number, kLatitude, kLongitude)) {
                return true;
            }
        }
        return false;
    }

    // The photos are as they were made, every KML file below `root` is whole and belongs to a
    // photo with a position, and no temporary file is left.
    void expectUnchangedAndWhole(const fs::path& root) const {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".fotokml-")) << "temporary file left: " << path;
            if (entry.path().extension() == ".kml") {
                if (!writers_.contains(path)) {
                    ADD_FAILURE() << "KML file of no photo with a position: " << path;
                } else {
                    EXPECT_TRUE(isWholeDocument(path, readFile(path))) << "not whole: " << path;
                }
            }
        }
        for (const auto& [path, content] : contents_) {
            EXPECT_EQ(readFile(path), content) << "photo changed: " << path;
        }
    }

    void removeKmlFiles() const {
        for (const auto& [kml, photos] : writers_) {
            fs::remove(kml);
        }
    }

  private:
    std::vector<std::string> paths_;
    std::map<std::string, std::vector<std::string>> writers_;
    std::set<std::string> withPosition_;
    std::map<std::string, std::string> contents_;
    std::size_t withoutPosition_ = 0;
};

// A tree three folders deep: the chosen folder, 3 folders in it, 2 in each of those and 2 in each
// of those again, 22 in all, with 60 photos spread over them (every tenth without a position)
// and, in the deepest folder, three triples of photos that write one KML file each ("s0.jpg",
// "s0.jpeg" and "S0.JPG": the same name without letter case, as on a case-insensitive disk).
Photos makeTree(const fs::path& root) {
    std::vector<fs::path> folders{root};
    for (int a = 0; a < 3; ++a) {
        const fs::path first = root / ("a" + std::to_string(a));
        folders.push_back(first);
        for (int b = 0; b < 2; ++b) {
            const fs::path second = first / ("b" + std::to_string(b));
            folders.push_back(second);
            for (int c = 0; c < 2; ++c) {
                folders.push_back(second / ("c" + std::to_string(c)));
            }
        }
    }
    Photos photos;
    const char* const endings[] = {".jpg", ".jpeg", ".JPG"};
    for (int i = 0; i < 60; ++i) {
        photos.add(folders[i % folders.size()] / ("p" + std::to_string(i) + endings[i % 3]),
                   i % 10 != 9);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::to_string(i);
        photos.add(folders.back() / ("s" + name + ".jpg"), true);
        photos.add(folders.back() / ("s" + name + ".jpeg"), true);
        photos.add(folders.back() / ("S" + name + ".JPG"), true);
    }
    return photos;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::multiset<std::string> lines(const std::string& text) {
    std::multiset<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        found.insert(line);
    }
    return found;
}

// Runs fotokml-batch --recursive over `root` under `limits` and checks what it printed and left:
// it ends with its summary line and the exit status that the outcomes call for; every photo with
// a position has its KML file, whole, unless the command printed its failure, and a failure is
// allowed only where its reason ends in `allowedReason`.
void expectCompleteRun(const Photos& photos, const fs::path& root,
                       const std::vector<ResourceLimit>& limits, const std::string& what,
                       std::optional<uid_t> user = std::nullopt,
                       const char* allowedReason = nullptr) {
    SCOPED_TRACE(what);
    photos.removeKmlFiles();
    TempDir scratch;
    LimitedBatch batch({"--recursive", root.string()}, scratch.path() / "out", limits, user);
    ASSERT_TRUE(batch.started());
    const std::optional<int> status = batch.waitFor(kRunTimeout);
    ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status) << "\n" << batch.errors();
    ASSERT_NE(WEXITSTATUS(*status), kSetupFailed) << "the child could not set its limits up";
    EXPECT_EQ(batch.errors(), "");

    std::size_t failedWithPosition = 0;
    std::size_t failedWithout = 0;
    std::string expected;
    const std::string output = batch.output();
    for (const std::string& photo : photos.paths()) {
        const std::string line = "Fehler beim Verarbeiten von " + photo + ": ";
        const std::size_t at = output.find(line);
        if (at == std::string::npos) {
            continue;
        }
        const std::string reason =
            output.substr(at + line.size(), output.find('\n', at) - at - line.size());
        EXPECT_TRUE(allowedReason != nullptr && reason.ends_with(allowedReason))
            << photo << ": " << reason;
        expected += line + reason + "\n";
        ++(photos.hasPosition(photo) ? failedWithPosition : failedWithout);
    }
    const std::size_t written = photos.size() - photos.withoutPosition() - failedWithPosition;
    const std::size_t failed = failedWithPosition + failedWithout;
    expected += "Fertig: " + counted(written, "KML-Datei geschrieben", "KML-Dateien geschrieben") +
                ", " +
                counted(photos.withoutPosition() - failedWithout, "Foto ohne Geodaten",
                        "Fotos ohne Geodaten") +
                ", " + counted(failed, "Fehler", "Fehler") + ".\n";
    // The failure lines come in list order, which is the file system's: compared as a set.
    EXPECT_EQ(lines(output), lines(expected)) << output;
    EXPECT_TRUE(output.ends_with(expected.substr(expected.rfind("Fertig: ")))) << output;
    EXPECT_EQ(WEXITSTATUS(*status), failed == 0 ? 0 : 1);

    photos.expectUnchangedAndWhole(root);
    for (const auto& [kml, writers] : photos.writers()) {
        bool anyWritten = false;
        for (const std::string& photo : writers) {
            anyWritten = anyWritten || output.find("Fehler beim Verarbeiten von " + photo + ": ") ==
                                           std::string::npos;
        }
        EXPECT_EQ(fs::exists(kml), anyWritten) << kml << "\n" << output;
    }
}

// Waits until the folder's modification time is no longer `before`: once the first KML file is
// put in place, a run is under way. Gives up after 30 seconds.
void waitUntilChanged(const fs::path& folder, fs::file_time_type before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::last_write_time(folder) == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Photos whose KML files share a name are converted one after the other, in list order: the
// second waits for the first, the third for the second. SIGTERM while many such triples are under
// way stops the run after the photos in hand, and the command ends with its summary.
TEST(ResourceLimits, TermSignalWhilePhotosOfOneKmlFileWaitForEachOther) {
    PhotoFolder folder;
    constexpr int kTriples = 1000;
    Photos photos;
    for (int i = 0; i < kTriples; ++i) {
        const std::string name = std::to_string(i);
        photos.add(folder.path() / ("t" + name + ".jpg"), true);
        photos.add(folder.path() / ("t" + name + ".jpeg"), true);
        photos.add(folder.path() / ("T" + name + ".JPG"), true);
    }
    static const std::regex kSummary(
        "Abgebrochen: ([0-9]+) KML-Datei(?:en)? geschrieben, 0 Fotos ohne Geodaten, 0 Fehler, "
        "([0-9]+) Fotos? nicht verarbeitet\\.\n");
    TempDir scratch;
    int interrupted = 0;
    // A run may end before its signal comes on a fast machine; a few more runs then.
    for (int round = 0; round < 5 && interrupted == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto folderChanged = fs::last_write_time(folder.path());
        LimitedBatch batch({folder.path().string()}, scratch.path() / "out");
        ASSERT_TRUE(batch.started());
        waitUntilChanged(folder.path(), folderChanged);
        batch.signal(SIGTERM);
        const std::optional<int> status = batch.waitFor(kRunTimeout);
        ASSERT_TRUE(status && WIFEXITED(*status)) << describeStatus(status);
        const std::string output = batch.output();
        if (output.starts_with("Fertig: ")) {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
            EXPECT_EQ(output,
                      "Fertig: 3000 KML-Dateien geschrieben, 0 Fotos ohne Geodaten, 0 "
                      "Fehler.\n");
        } else {
            ++interrupted;
            EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
            std::smatch counts;
            ASSERT_TRUE(std::regex_match(output, counts, kSummary)) << output;
            EXPECT_EQ(std::stoul(counts[1].str()) + std::stoul(counts[2].str()), photos.size());
        }
        EXPECT_EQ(batch.errors(), "");
        photos.expectUnchangedAndWhole(folder.path());
    }
    EXPECT_EQ(interrupted, 1) << "every run ended before its signal came";
}

// A user that no other process runs as: RLIMIT_NPROC counts every process and thread of the
// process's real user, so a process of another test running as "nobody" meanwhile would take
// from the limit (and at a limit of 1 keep the command from starting at all).
constexpr uid_t kLimitedUser = 64'999;

// The operating system gives no thread, or fewer than the run would take: the run goes on with
// those it gets. At 1 not even the owner's file worker starts and the command's own thread does
// all the work; at 2 the file worker starts but no photo's thread; above that, a few of them.
TEST(ResourceLimits, RunGoesOnWithTheThreadsItGetsDownToNone) {
#if defined(FOTOKML_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the leak check at the end of a sanitized process needs a thread of its own";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to another user needs root";
    }
    TempDir dir;
    const Photos photos = makeTree(dir.path());
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        ASSERT_EQ(::chown(entry.path().c_str(), kLimitedUser, kLimitedUser), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), kLimitedUser, kLimitedUser), 0);
    for (const rlim_t processes : {1, 2, 3, 4, 8}) {
        expectCompleteRun(photos, dir.path(), {{RLIMIT_NPROC, processes}},
                          "RLIMIT_NPROC " + std::to_string(processes), kLimitedUser);
    }
}

constexpr rlim_t kMiB = 1024 * 1024;

// The smallest address-space limit, in whole MiB, under which fotokml-batch gets through a run
// over an empty folder: the program and its libraries mapped, the event loop set up. Below it the
// dynamic loader cannot map a library, or a library gives up while the application is set up.
std::optional<rlim_t> addressSpaceToStart() {
    TempDir empty;
    TempDir scratch;
    for (rlim_t mib = 16; mib <= 1024; mib += 2) {
        LimitedBatch batch({empty.path().string()}, scratch.path() / "out",
                           {{RLIMIT_AS, mib * kMiB}});
        if (exitedWith(batch.waitFor(kRunTimeout), 0)) {
            return mib;
        }
    }
    return std::nullopt;
}

// Little address space: a thread's stack and its allocator's arena take 72 MiB of it each, so
// from where the command just starts upwards, first no thread can be had, then a few. Each run
// converts its photos with the threads it gets; a photo for which no memory is left fails with
// the reason, and nothing ends the command.
TEST(ResourceLimits, RunGoesOnWithTheAddressSpaceItGets) {
#if defined(FOTOKML_ADDRESS_SANITIZER)
    GTEST_SKIP() << "a sanitized process reserves terabytes of address space for its shadow";
#endif
    const std::optional<rlim_t> start = addressSpaceToStart();
    ASSERT_TRUE(start) << "fotokml-batch does not start within 1 GiB of address space";
    std::printf("fotokml-batch starts with %ju MiB of address space\n",
                static_cast<std::uintmax_t>(*start));
    TempDir dir;
    const Photos photos = makeTree(dir.path());
    for (rlim_t mib = *start; mib <= *start + 160; mib += 2) {
        expectCompleteRun(photos, dir.path(), {{RLIMIT_AS, mib * kMiB}},
                          "RLIMIT_AS " + std::to_string(mib) + " MiB", std::nullopt,
                          "Nicht genügend Hauptspeicher verfügbar");
        if (::testing::Test::HasFailure()) {
            return;  // the trace names the limit; the runs above it would repeat the failure
        }
    }
}

// Few descriptors: the run takes no more photos under way than the limit leaves descriptors for,
// rather than failing photos with "too many open files".
TEST(ResourceLimits, RunGoesOnWithTheDescriptorsItGets) {
    TempDir dir;
    const Photos photos = makeTree(dir.path());
    for (const rlim_t descriptors : {16, 24, 40}) {
        expectCompleteRun(photos, dir.path(), {{RLIMIT_NOFILE, descriptors}},
                          "RLIMIT_NOFILE " + std::to_string(descriptors));
    }
}

}  // namespace
}  // namespace fotokml
