// Runs while the tree changes under them: folders and photos swapped for symbolic links at any
// moment, paths longer than the system's limit, a full disk or a file-size limit over KML files
// that an earlier run wrote. What must hold is checked on disk: nothing outside the chosen tree is
// read into a placemark or written, an earlier KML file stays whole, no temporary file remains.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "conversion/files/atomic_write.h"
#include "conversion/files/unique_fd.h"
#include "fault_test_support.h"
#include "file_size_limit.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::photoStates;
using testing::readFile;
using testing::TempDir;
using testing::TestOwner;
using testing::TinyDisk;
using testing::writeFile;

const fs::path kPhotos = testing::kPhotoFixtures;

// Every regular file and link below `folder` with its content (links: their target).
std::map<std::string, std::string> everything(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        if (it->is_symlink()) {
            files.emplace(it->path().string(), "-> " + fs::read_symlink(it->path()).string());
        } else if (it->is_regular_file()) {
            files.emplace(it->path().string(), readFile(it->path()));
        }
    }
    return files;
}

bool hasTemporaryFiles(const fs::path& folder) {
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        if (it->path().filename().string().starts_with(".fotokml-")) {
            return true;
        }
    }
    return false;
}

// Swaps two names back and forth with renameat2(RENAME_EXCHANGE) on a thread of its own, as
// fast as it can, until the object goes.
class Swapper {
  public:
    Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
                    swaps_.fetch_add(1);
                }
            }
        });
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        stop_.store(true);
        thread_.join();
    }
    long swaps() const { return swaps_.load(); }

  private:
    fs::path a_;
    fs::path b_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

TEST(SafeFileWork, SubfolderSwappedForALinkNeverLeadsOutOfTheTree) {
    TempDir tree;
    TempDir outside;
    fs::create_directory(tree.path() / "sub");
    for (int i = 0; i < 200; ++i) {
        const std::string name = "p" + std::to_string(i);
        fs::copy_file(kPhotos / "be_north_east.jpg", tree.path() / "sub" / (name + ".jpg"));
        fs::copy_file(kPhotos / "le_south_west.jpg", outside.path() / (name + ".jpg"));
        writeFile(outside.path() / (name + ".kml"), "outside, not ours");
    }
    fs::create_directory_symlink(outside.path(), tree.path() / "swap");
    const auto outsideBefore = everything(outside.path());

    long swaps = 0;
    for (int round = 0; round < 5; ++round) {
        TestOwner owner(tree.str(), true);
        const Swapper swapper(tree.path() / "sub", tree.path() / "swap");
        ASSERT_TRUE(testing::runToEnd(owner));
        swaps += swapper.swaps();
        for (const ProcessedFile& record : owner.list) {
            EXPECT_NE(record.outcome, Outcome::Pending) << record.file;
        }
    }
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(everything(outside.path()), outsideBefore);
    EXPECT_FALSE(hasTemporaryFiles(tree.path()));
}

// A photo swapped for a link to a geotagged photo elsewhere must not publish that position.
TEST(SafeFileWork, PhotoSwappedForALinkIsNotRead) {
    TempDir tree;
    TempDir outside;
    fs::copy_file(kPhotos / "be_north_east.jpg", outside.path() / "secret.jpg");
    for (int i = 0; i < 300; ++i) {
        fs::copy_file(kPhotos / "no_gps.jpg", tree.path() / ("p" + std::to_string(i) + ".jpg"));
    }
    const auto outsideBefore = everything(outside.path());

    for (int round = 0; round < 5; ++round) {
        TestOwner owner(tree.str());
        // The links take the photos' places after the listing.
        std::vector<std::unique_ptr<Swapper>> swappers;
        {
            testing::WorkerGate hold(owner.worker);
            ASSERT_EQ(checkFolderAndStartRun(owner), std::nullopt);
            for (int i = 0; i < 300; i += 30) {
                const fs::path link = tree.path() / ("link" + std::to_string(i));
                fs::create_symlink(outside.path() / "secret.jpg", link);
                swappers.push_back(std::make_unique<Swapper>(
                    tree.path() / ("p" + std::to_string(i) + ".jpg"), link));
            }
        }
        ASSERT_TRUE(owner.waitForEnd());
        swappers.clear();
        for (const ProcessedFile& record : owner.list) {
            EXPECT_NE(record.outcome, Outcome::Written) << record.file;
            EXPECT_NE(record.outcome, Outcome::Pending) << record.file;
        }
        for (int i = 0; i < 300; i += 30) {
            fs::remove(tree.path() / ("link" + std::to_string(i)));
        }
    }
    for (const auto& entry : fs::directory_iterator(tree.path())) {
        EXPECT_NE(entry.path().extension(), ".kml") << entry.path();
    }
    EXPECT_EQ(everything(outside.path()), outsideBefore);
}

// Creates `levels` folders named `name` (200 bytes unless given) below `top`, through
// descriptors (the path soon exceeds what one lookup takes), and gives a descriptor of the
// deepest.
UniqueFd makeDeepFolders(const fs::path& top, int levels,
                         const std::string& name = std::string(200, 'd')) {
    UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY));
    for (int level = 0; level < levels; ++level) {
        ::mkdirat(fd.get(), name.c_str(), 0755);
        fd = UniqueFd(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    return fd;
}

void copyInto(int folderFd, const fs::path& fixture, const std::string& name) {
    writeFile(fs::path("/proc/self/fd") / std::to_string(folderFd) / name, readFile(fixture));
}

std::string readAt(int folderFd, const std::string& name) {
    return readFile(fs::path("/proc/self/fd") / std::to_string(folderFd) / name);
}

TEST(SafeFileWork, PathsLongerThanTheSystemsLimit) {
    TempDir dir;
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "top.jpg");
    const UniqueFd deep = makeDeepFolders(dir.path(), 25);  // about 5,000 bytes of path
    copyInto(deep.get(), kPhotos / "le_south_west.jpg", "deep.jpg");
    const UniqueFd deeper =
        makeDeepFolders(fs::path("/proc/self/fd") / std::to_string(deep.get()), 2);
    copyInto(deeper.get(), kPhotos / "be_north_east.jpg", "deeper.jpg");

    // A subfolder path beyond the limit: the whole tree is converted.
    TestOwner owner(dir.str(), true);
    ASSERT_TRUE(testing::runToEnd(owner));
    ASSERT_EQ(owner.list.size(), 3u);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.outcome, Outcome::Written) << record.message.toStdString();
    }
    EXPECT_TRUE(testing::isWellFormedXml(dir.path() / "top.kml"));
    EXPECT_TRUE(readAt(deep.get(), "deep.kml").ends_with("</kml>"));
    EXPECT_NE(readAt(deep.get(), "deep.kml").find("/deep.jpg"), std::string::npos);

    // A chosen folder whose own path is beyond the limit.
    const std::string longFolder = dir.str() + "/" + [] {
        std::string path;
        for (int level = 0; level < 25; ++level) {
            path += std::string(200, 'd') + "/";
        }
        return path;
    }();
    ASSERT_GT(longFolder.size(), 4096u);
    TestOwner longOwner(longFolder, true);
    ASSERT_TRUE(testing::runToEnd(longOwner));
    ASSERT_EQ(longOwner.list.size(), 2u);
    for (const ProcessedFile& record : longOwner.list) {
        EXPECT_EQ(record.outcome, Outcome::Written) << record.message.toStdString();
        EXPECT_TRUE(record.file.starts_with(longFolder)) << record.file;
    }
    EXPECT_NE(readAt(deeper.get(), "deeper.kml").find("/deeper.jpg"), std::string::npos);
}

// Lowers this process's limit of open descriptors, soft and hard, for the life of the object. Only
// root may raise a hard limit again.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t descriptors) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit lowered{descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_{};
};

// Photos 100, 200 and 300 folders deep, with many photos under way at once: each thread keeps
// descriptors of only the last folders on its path, so the run stays well inside a limit that
// descriptors for every level in every thread would pass many times over.
TEST(SafeFileWork, TreeDeeperThanTheDescriptorsOfEveryThread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "raising the lowered hard limit of open descriptors again needs root";
    }
    TempDir dir;
    UniqueFd level(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    std::size_t photos = 0;
    for (int part = 0; part < 3; ++part) {
        level = makeDeepFolders(fs::path("/proc/self/fd") / std::to_string(level.get()), 100, "d");
        for (int i = 0; i < 40; ++i) {
            copyInto(level.get(), kPhotos / "be_north_east.jpg", "p" + std::to_string(i) + ".jpg");
            ++photos;
        }
    }
    const OpenFileLimit limit(1500);
    TestOwner owner(dir.str(), true);
    ASSERT_TRUE(testing::runToEnd(owner));
    ASSERT_EQ(owner.list.size(), photos);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.outcome, Outcome::Written) << record.message.toStdString();
    }
}

// A KML file tells where its photo was taken: a new one is readable by whom the photo is readable,
// and always writable by its owner, so that the next run may replace it.
TEST(SafeFileWork, NewKmlFileIsReadableOnlyByWhomThePhotoIs) {
    struct Case {
        const char* photo;
        mode_t photoMode;
        mode_t kmlMode;  // under umask 022
    };
    const Case cases[] = {
        {"everyone.jpg", 0644, 0644}, {"private.jpg", 0600, 0600},   {"group.jpg", 0640, 0640},
        {"readonly.jpg", 0444, 0644}, {"ownerread.jpg", 0400, 0600},
    };
    TempDir dir;
    for (const Case& c : cases) {
        fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / c.photo);
        ASSERT_EQ(::chmod((dir.path() / c.photo).c_str(), c.photoMode), 0);
    }
    const mode_t umask = ::umask(022);
    TestOwner owner(dir.str());
    const bool ended = testing::runToEnd(owner);
    ::umask(umask);
    ASSERT_TRUE(ended);
    for (const Case& c : cases) {
        const fs::path kml = (dir.path() / c.photo).replace_extension(".kml");
        struct stat info {};
        ASSERT_EQ(::stat(kml.c_str(), &info), 0) << kml;
        EXPECT_EQ(info.st_mode & 07777, c.kmlMode) << c.photo;
    }
}

// A KML file that a run replaces is readable only by whom its photo is, whoever could read the
// file it replaces: a private photo's position does not stay readable by everyone.
TEST(SafeFileWork, ReplacingKmlFileIsReadableOnlyByWhomThePhotoIs) {
    struct Case {
        const char* photo;
        mode_t photoMode;
        mode_t oldKmlMode;
        mode_t kmlMode;
    };
    const Case cases[] = {
        {"private.jpg", 0600, 0644, 0600},
        {"group.jpg", 0640, 0664, 0660},
        {"everyone.jpg", 0644, 0600, 0600},
        {"setuid.jpg", 0644, 04755, 0755},
    };
    TempDir dir;
    const std::string old(8192, 'o');
    for (const Case& c : cases) {
        const fs::path photo = dir.path() / c.photo;
        fs::copy_file(kPhotos / "be_north_east.jpg", photo);
        ASSERT_EQ(::chmod(photo.c_str(), c.photoMode), 0);
        const fs::path kml = fs::path(photo).replace_extension(".kml");
        writeFile(kml, old);
        ASSERT_EQ(::chmod(kml.c_str(), c.oldKmlMode), 0);
    }
    const mode_t umask = ::umask(022);
    TestOwner owner(dir.str());
    const bool ended = testing::runToEnd(owner);
    ::umask(umask);
    ASSERT_TRUE(ended);
    for (const ProcessedFile& record : owner.list) {
        EXPECT_EQ(record.outcome, Outcome::Written) << record.message.toStdString();
    }
    for (const Case& c : cases) {
        const fs::path kml = (dir.path() / c.photo).replace_extension(".kml");
        struct stat info {};
        ASSERT_EQ(::stat(kml.c_str(), &info), 0) << kml;
        EXPECT_EQ(info.st_mode & 07777, c.kmlMode) << c.photo;
        EXPECT_EQ(info.st_uid, ::geteuid()) << c.photo;
        EXPECT_EQ(info.st_gid, ::getegid()) << c.photo;
        const std::string content = readFile(kml);
        EXPECT_TRUE(content.starts_with("<?xml") && content.ends_with("</kml>")) << c.photo;
        EXPECT_EQ(content.find(std::string(64, 'o')), std::string::npos) << c.photo;
    }
    EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

// A name like those of the temporary files does not make a file a leftover of ours: a run as root
// in a shared folder removes its own old leftovers and leaves another user's file as it is.
TEST(SafeFileWork, LeftoversOfOtherUsersStay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 01777), 0);
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "photo.jpg");
    const fs::path theirs = dir.path() / ".fotokml-0123456789ab.tmp";
    const fs::path ours = dir.path() / ".fotokml-abcdefghijkl.tmp";
    writeFile(theirs, "another user's notes");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
    writeFile(ours, "<?xml");
    const auto old = fs::file_time_type::clock::now() - kLeftoverAge - std::chrono::minutes(5);
    fs::last_write_time(theirs, old);
    fs::last_write_time(ours, old);
    struct stat before {};
    ASSERT_EQ(::lstat(theirs.c_str(), &before), 0);

    TestOwner owner(dir.str());
    ASSERT_TRUE(testing::runToEnd(owner));
    ASSERT_EQ(owner.list.size(), 1u);
    EXPECT_EQ(owner.list[0].outcome, Outcome::Written) << owner.list[0].message.toStdString();

    EXPECT_FALSE(fs::exists(ours));
    struct stat after {};
    ASSERT_EQ(::lstat(theirs.c_str(), &after), 0);
    EXPECT_EQ(readFile(theirs), "another user's notes");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A re-run that cannot write keeps the KML files of the run before, byte for byte.
TEST(SafeFileWork, FailedRewriteKeepsTheEarlierKmlFiles) {
    TinyDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    }
    fs::copy_file(kPhotos / "be_north_east.jpg", disk.path() / "north.jpg");
    fs::copy_file(kPhotos / "le_south_west.jpg", disk.path() / "south.jpg");
    {
        TestOwner first(disk.path().string());
        ASSERT_TRUE(testing::runToEnd(first));
    }
    const std::string north = readFile(disk.path() / "north.kml");
    const std::string south = readFile(disk.path() / "south.kml");
    ASSERT_TRUE(north.ends_with("</kml>"));

    const auto rerun = [&](const char* situation) {
        TestOwner owner(disk.path().string());
        testing::StdoutCapture console;
        ASSERT_TRUE(testing::runToEnd(owner));
        for (const ProcessedFile& record : owner.list) {
            EXPECT_EQ(record.outcome, Outcome::Failed) << situation << ": " << record.file;
        }
        EXPECT_EQ(readFile(disk.path() / "north.kml"), north) << situation;
        EXPECT_EQ(readFile(disk.path() / "south.kml"), south) << situation;
        EXPECT_FALSE(hasTemporaryFiles(disk.path())) << situation;
    };
    {
        const FileSizeLimit limit(1024);
        rerun("file-size limit");
    }
    disk.fill();
    rerun("full disk");
}

}  // namespace
}  // namespace fotokml
