#include "conversion/files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "conversion/files/atomic_write.h"
#include "conversion/files/file_error.h"
#include "conversion/files/folder_cursor.h"
#include "conversion/files/platform_files.h"
#include "conversion/files/unique_fd.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

std::vector<std::string> pathsOf(const std::vector<ProcessedFile>& files) {
    std::vector<std::string> paths;
    for (const ProcessedFile& file : files) {
        paths.push_back(file.file);
    }
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

class ListingTest : public ::testing::Test {
  protected:
    void touch(const std::string& relative) {
        const fs::path path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        writeFile(path, "x");
    }
    std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }

    TempDir dir_;
};

TEST_F(ListingTest, TakesJpegEndingsInAnyCaseAndNothingElse) {
    for (const char* name : {"IMG_0001.JPG", "a.Jpeg", "a.jpeg", ".hidden.jpg", ".jpg", "a.jpe",
                             "a.jpg.bak", "a.jpgx", "a_jpg", "notes.txt", "a.kml"}) {
        touch(name);
    }
    const auto files = listFilesRecursively(dir_.str(), false);
    EXPECT_EQ(sorted(pathsOf(files)), sorted({at("IMG_0001.JPG"), at("a.Jpeg"), at("a.jpeg"),
                                              at(".hidden.jpg"), at(".jpg")}));
    for (const ProcessedFile& file : files) {
        EXPECT_FALSE(file.success);
        EXPECT_EQ(file.message, QStringLiteral("Keine Geodaten enthalten"));
    }
}

TEST_F(ListingTest, SubfolderFlagDecidesDescent) {
    touch("top.jpg");
    touch("holiday.jpg/inner.jpg");  // a folder with a photo's name
    touch("a/b/c/deep.JPEG");
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str(), false)),
              std::vector<std::string>{at("top.jpg")});
    EXPECT_EQ(sorted(pathsOf(listFilesRecursively(dir_.str(), true))),
              sorted({at("top.jpg"), at("holiday.jpg/inner.jpg"), at("a/b/c/deep.JPEG")}));
}

TEST_F(ListingTest, KeepsTheFileSystemsOrder) {
    for (int i = 0; i < 200; ++i) {
        touch("p" + std::to_string(i * 7919 % 200) + ".jpg");
    }
    std::vector<std::string> expected;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        expected.push_back(entry.path().string());
    }
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str(), false)), expected);
}

TEST_F(ListingTest, SymbolicLinksAreNeitherTakenNorFollowed) {
    touch("real.jpg");
    touch("elsewhere/inside.jpg");
    fs::create_symlink(at("real.jpg"), at("link.jpg"));
    fs::create_directory_symlink(at("elsewhere"), at("linked-folder"));
    fs::create_directory_symlink(dir_.path(), at("loop"));
    const auto paths = sorted(pathsOf(listFilesRecursively(dir_.str(), true)));
    EXPECT_EQ(paths, sorted({at("real.jpg"), at("elsewhere/inside.jpg")}));
}

TEST_F(ListingTest, ChosenFolderMayBeASymbolicLink) {
    touch("target/a.jpg");
    fs::create_directory_symlink(at("target"), at("chosen"));
    EXPECT_EQ(pathsOf(listFilesRecursively(at("chosen"), false)),
              std::vector<std::string>{at("chosen/a.jpg")});
}

TEST_F(ListingTest, RecordPathsKeepFolderTextWithOneSlash) {
    touch("sub/a.jpg");
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str() + "/", true)),
              std::vector<std::string>{at("sub/a.jpg")});
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str(), true)),
              std::vector<std::string>{at("sub/a.jpg")});
    // The folder's text is kept as it was given, "." and ".." included.
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str() + "/sub/../sub", false)),
              std::vector<std::string>{dir_.str() + "/sub/../sub/a.jpg"});
}

// A run killed in the middle of a write leaves a hidden temporary file; the next listing of its
// folder removes it. A temporary that is younger than a write could be (another run's, in use),
// names that only look alike, and anything that is not a regular file stay.
TEST_F(ListingTest, RemovesTemporaryFilesThatAKilledRunLeftAndNothingElse) {
    const auto touchOld = [this](const std::string& relative) {
        touch(relative);
        fs::last_write_time(at(relative), fs::file_time_type::clock::now() - kLeftoverAge -
                                              std::chrono::seconds(5));
    };
    touchOld("a.jpg");
    touchOld(".fotokml-0123456789ab.tmp");
    touchOld("sub/.fotokml-abcdefghijkl.tmp");
    touchOld("sub/b.jpg");
    const std::vector<std::string> kept = {
        ".fotokml-notes.tmp",           ".fotokml-ABCDEFGHIJKL.tmp",  ".fotokml-0123456789abc.tmp",
        "x.fotokml-0123456789ab.tmp",   ".fotokml-0123456789ab.tmpx", ".fotokml-0123456789a-.tmp",
        ".fotokml-0123456789ab.tmp.kml"};
    for (const std::string& name : kept) {
        touchOld(name);
    }
    touch(".fotokml-inuse0000000.tmp");
    fs::create_directory(at(".fotokml-folder000000.tmp"));
    fs::create_symlink(at("a.jpg"), at(".fotokml-linklinklink.tmp"));
    ASSERT_EQ(::mkfifo(at(".fotokml-pipepipepipe.tmp").c_str(), 0644), 0);

    EXPECT_EQ(sorted(pathsOf(listFilesRecursively(dir_.str(), true))),
              sorted({at("a.jpg"), at("sub/b.jpg")}));

    EXPECT_FALSE(fs::exists(at(".fotokml-0123456789ab.tmp")));
    EXPECT_FALSE(fs::exists(at("sub/.fotokml-abcdefghijkl.tmp")));
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(at(name))) << name;
    }
    EXPECT_TRUE(fs::exists(at(".fotokml-inuse0000000.tmp")));
    EXPECT_TRUE(fs::is_directory(at(".fotokml-folder000000.tmp")));
    EXPECT_TRUE(fs::is_symlink(at(".fotokml-linklinklink.tmp")));
    EXPECT_TRUE(fs::is_fifo(at(".fotokml-pipepipepipe.tmp")));
}

// Only files are temporaries: a folder that bears a temporary's name is a folder like any other.
TEST_F(ListingTest, FolderNamedLikeATemporaryIsDescendedInto) {
    ASSERT_TRUE(isTemporaryName(".fotokml-folder000000.tmp"));
    touch(".fotokml-folder000000.tmp/a.jpg");
    touch("b.jpg");
    EXPECT_EQ(sorted(pathsOf(listFilesRecursively(dir_.str(), true))),
              sorted({at(".fotokml-folder000000.tmp/a.jpg"), at("b.jpg")}));
}

// A subfolder that a regular file has taken the place of since the listing is not entered, and
// the message says so.
TEST_F(ListingTest, SubfolderSwappedForAFileAfterTheListingIsNotEntered) {
    touch("sub/a.jpg");
    const PhotoListing listing = listPhotos(dir_.str(), true);
    ASSERT_EQ(listing.folders.size(), 2u);
    ASSERT_EQ(listing.folderPath(1), at("sub"));
    fs::remove_all(at("sub"));
    writeFile(at("sub"), "a file now");

    FolderCursor cursor(listing, 4);
    try {
        cursor.descriptor(1);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Verzeichnis „" + at("sub") +
                      "“ wird nicht betreten: An seiner Stelle steht kein Verzeichnis mehr");
    }
}

// A cursor uses the listing's descriptor of the chosen folder as it is: it never holds more
// descriptors of its own than its kept folders, walks back through the chosen folder as often as
// it needs, and leaves that descriptor open for the next cursor.
TEST_F(ListingTest, CursorsShareTheChosenFolderAndKeepNoMoreThanTheirFolders) {
    touch("a/deep/x.jpg");
    touch("b/deep/y.jpg");
    touch("c.jpg");
    const PhotoListing listing = listPhotos(dir_.str(), true);
    ASSERT_TRUE(listing.root.valid());
    ASSERT_EQ(listing.photos.size(), 3u);
    const std::size_t openBefore = openDescriptorCount();
    for (int round = 0; round < 2; ++round) {
        FolderCursor cursor(listing, 1);
        for (int pass = 0; pass < 3; ++pass) {
            for (std::size_t i = 0; i < listing.photos.size(); ++i) {
                const int folder = cursor.descriptor(listing.photos[i].folder);
                struct stat photo {};
                EXPECT_EQ(
                    ::fstatat(folder, listing.records[i].file.c_str() + listing.photos[i].nameStart,
                              &photo, AT_SYMLINK_NOFOLLOW),
                    0)
                    << listing.records[i].file;
                EXPECT_LE(openDescriptorCount(), openBefore + 1);
            }
        }
        EXPECT_EQ(cursor.descriptor(0), listing.root.get());
    }
    EXPECT_EQ(openDescriptorCount(), openBefore);
    EXPECT_NE(::fcntl(listing.root.get(), F_GETFD), -1);
}

// Deep trees need a descriptor for each folder on the way: the soft limit of open descriptors is
// raised to the hard one. In a process of its own, started afresh, where it is raised for the
// first time.
TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 16) {
                ::_exit(3);
            }
            const rlim_t hard = limit.rlim_max;
            limit.rlim_cur = hard / 2;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                ::_exit(4);
            }
            raiseOpenFileLimit();
            ::_exit(::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == hard &&
                            limit.rlim_max == hard && openFileLimit() == hard
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ListingTest, SpecialFilesAreNoPhotos) {
    touch("a.jpg");
    ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0644), 0);
    EXPECT_EQ(pathsOf(listFilesRecursively(dir_.str(), false)),
              std::vector<std::string>{at("a.jpg")});
}

TEST_F(ListingTest, EmptyFolderGivesEmptyList) {
    EXPECT_TRUE(listFilesRecursively(dir_.str(), true).empty());
}

// Some file systems report no entry kind in their listing; the kind is then asked for, without
// following a link.
TEST_F(ListingTest, EntryKindAskedForDoesNotFollowLinks) {
    touch("photo.jpg");
    fs::create_directory(at("folder"));
    fs::create_symlink(at("photo.jpg"), at("link.jpg"));
    fs::create_directory_symlink(at("folder"), at("folderlink"));
    ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0644), 0);
    const UniqueFd folder(::open(dir_.str().c_str(), O_RDONLY | O_DIRECTORY));
    const struct {
        const char* name;
        int kind;
    } cases[] = {{"photo.jpg", DT_REG},      {"folder", DT_DIR},       {"link.jpg", DT_UNKNOWN},
                 {"folderlink", DT_UNKNOWN}, {"pipe.jpg", DT_UNKNOWN}, {"missing", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::entryKindOf(folder.get(), c.name), c.kind) << c.name;
    }
}

TEST_F(ListingTest, MissingFolderFailsWithPathAndReason) {
    const std::string missing = at("missing");
    try {
        listFilesRecursively(missing, false);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Verzeichnis „" + missing +
                      "“ kann nicht gelesen werden: Datei oder Verzeichnis nicht gefunden");
    }
}

// Runs the listing as an unprivileged user, for whom permission bits count.
TEST_F(ListingTest, UnreadableSubfolderFailsTheWholeListing) {
    touch("ok/a.jpg");
    touch("locked/b.jpg");
    fs::permissions(at("locked"), fs::perms::none);
    fs::permissions(dir_.path(), fs::perms::all);
    if (::getuid() == 0) {
        // Root reads any folder; drop to "nobody" in a child to see the failure.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            try {
                listFilesRecursively(dir_.str(), true);
                ::_exit(1);
            } catch (const FileError& error) {
                const std::string expected = "Verzeichnis „" + at("locked") +
                                             "“ kann nicht gelesen werden: Zugriff verweigert";
                ::_exit(std::string(error.what()) == expected ? 0 : 2);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WEXITSTATUS(status) == 3) {
            GTEST_SKIP() << "cannot switch to an unprivileged user";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Without the subfolder flag the locked folder is not read at all.
    } else {
        EXPECT_THROW(listFilesRecursively(dir_.str(), true), FileError);
        EXPECT_NO_THROW(listFilesRecursively(dir_.str(), false));
    }
}

}  // namespace
}  // namespace fotokml
