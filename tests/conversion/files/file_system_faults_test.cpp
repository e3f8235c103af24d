// Runs against a failing or hostile file system: a full disk, a file-size limit, symbolic links at
// the output path and in loops, a deep tree, a huge folder, hostile names, a photo that becomes
// unreadable. Each gives the right outcome and message, writes nothing where it must not, and
// leaves every photo as it was.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// Expected messages are built in UTF-8: the prefix is a QString and is converted here, while the
// texts appended to it are plain std::string literals and path bytes.
std::string failure(const std::string& text) {
    return kStatusFailurePrefix.toStdString() + text;
}

// Compares the path text exactly, so a caller must build the path as the run does, from the
// folder's own text plus the name. Gives nullptr if the photo was never listed. The pointer refers
// into owner.list and holds only while that list is left unchanged.
const ProcessedFile* recordOf(const TestOwner& owner, const fs::path& path) {
    for (const ProcessedFile& record : owner.list) {
        if (record.file == path.string()) {
            return &record;
        }
    }
    return nullptr;
}

// xmllint on a copy under a plain name: the KML file's own name may hold anything.
bool isWellFormedKml(const fs::path& kml) {
    // Lives until the return expression has been evaluated, so the copy still exists while it is
    // being checked.
    TempDir dir;
    const fs::path copy = dir.path() / "copy.kml";
    // Throws if the KML file is missing, so a missing file ends the test with an exception instead
    // of returning false.
    fs::copy_file(kml, copy);
    return testing::isWellFormedXml(copy);
}

TEST(FileSystemFaults, FullDiskFailsThePhotoWithTheSystemsReason) {
    TinyDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    }
    fs::copy_file(kPhotos / "be_north_east.jpg", disk.path() / "north.jpg");
    fs::copy_file(kPhotos / "no_gps.jpg", disk.path() / "plain.jpg");
    // The photos must be in place first, as there is no room for them once the disk is full.
    disk.fill();
    const auto before = photoStates(disk.path());

    TestOwner owner(disk.path().string());
    testing::StdoutCapture console;
    ASSERT_TRUE(testing::runToEnd(owner));
    const std::vector<std::string> lines = console.lines();

    const std::string kml = (disk.path() / "north.kml").string();
    const ProcessedFile* north = recordOf(owner, disk.path() / "north.jpg");
    ASSERT_NE(north, nullptr);
    EXPECT_FALSE(north->success);
    // Creating the empty file may still succeed on a full disk; writing into it cannot.
    const std::string text = testing::failureText(*north);
    // Which of the two texts appears depends on the step that first meets the full disk, so either
    // is accepted. Both carry the same reason at the end.
    EXPECT_TRUE(text == "Datei „" + kml +
                            "“ kann nicht geschrieben werden: Kein Speicherplatz "
                            "mehr auf dem Gerät" ||
                text == "Datei „" + kml +
                            "“ kann nicht angelegt werden: Kein Speicherplatz mehr "
                            "auf dem Gerät")
        << text;
    // Two photos, one line: a photo without geodata is not reported on the console. The check must
    // stop the test, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Fehler beim Verarbeiten von " + (disk.path() / "north.jpg").string() + ": " + text);
    // This photo leads to no output file, so the full disk does not change its outcome.
    EXPECT_EQ(recordOf(owner, disk.path() / "plain.jpg")->message, kStatusNoGeoData);
    EXPECT_EQ(photoStates(disk.path()), before);
}

TEST(FileSystemFaults, FileSizeLimitFailsThePhotoWithTheSystemsReason) {
    TempDir dir;
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "north.jpg");
    fs::copy_file(kPhotos / "le_south_west.jpg", dir.path() / "south.jpg");
    const auto before = photoStates(dir.path());
    TestOwner owner(dir.str());
    {
        // A placemark file has about 1,200 bytes.
        const FileSizeLimit limit(300);
        // With about 1,200 bytes to write and 300 allowed, creating the file works and the write
        // breaks off, which is why just the "geschrieben" text is expected below. The limit ends
        // with this block, before the results are examined.
        ASSERT_TRUE(testing::runToEnd(owner));
    }
    for (const char* name : {"north", "south"}) {
        const ProcessedFile* record = recordOf(owner, dir.path() / (std::string(name) + ".jpg"));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->message.toStdString(),
                  failure("Datei „" + (dir.path() / name).string() +
                          ".kml“ kann nicht geschrieben werden: Datei zu groß"));
    }
    EXPECT_EQ(photoStates(dir.path()), before);
}

TEST(FileSystemFaults, SymbolicLinkAtTheOutputPathIsNotFollowed) {
    TempDir dir;
    // Holds the link targets outside the chosen folder, so that anything written through a link
    // shows up here.
    TempDir outside;
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "north.jpg");
    fs::copy_file(kPhotos / "le_south_west.jpg", dir.path() / "south.jpg");
    writeFile(outside.path() / "victim.txt", "keep me");
    const auto before = photoStates(dir.path());

    TestOwner owner(dir.str());
    {
        // The links appear after the listing, while the run is going on.
        testing::WorkerGate hold(owner.worker);
        // With the worker held, the run has its list of photos but has not yet processed any. An
        // empty optional means that the run was started.
        ASSERT_EQ(checkFolderAndStartRun(owner), std::nullopt);
        // Two cases: this link has an existing target, which following it would overwrite; the
        // next one dangles, and following it would create the target.
        fs::create_symlink(outside.path() / "victim.txt", dir.path() / "north.kml");
        fs::create_symlink(outside.path() / "created.txt", dir.path() / "south.kml");
    }
    // The gate went out of scope at the brace above, which lets the worker go on; waiting inside
    // the block would never end.
    ASSERT_TRUE(owner.waitForEnd());

    for (const char* name : {"north", "south"}) {
        const ProcessedFile* record = recordOf(owner, dir.path() / (std::string(name) + ".jpg"));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->message.toStdString(),
                  failure("Datei „" + (dir.path() / name).string() +
                          ".kml“ wird nicht geschrieben: An ihrer Stelle steht eine symbolische "
                          "Verknüpfung"));
        // The link itself must survive too: replacing it by a regular file would leave the targets
        // intact but still fail here.
        EXPECT_TRUE(fs::is_symlink(dir.path() / (std::string(name) + ".kml")));
    }
    EXPECT_EQ(readFile(outside.path() / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::exists(outside.path() / "created.txt"));
    EXPECT_EQ(photoStates(dir.path()), before);
}

TEST(FileSystemFaults, LinkLoopsAndAThousandLevelTreeWithSubfolders) {
    TempDir dir;
    fs::path deep = dir.path();
    fs::path middle;
    for (int level = 1; level <= 1000; ++level) {
        // Each level adds two characters, so the deepest folder lies 2,000 characters below the
        // temporary one, which keeps the full path within Linux's limit of 4,096 bytes.
        deep /= "d";
        if (level == 500) {
            middle = deep;
        }
    }
    fs::create_directories(deep);
    fs::copy_file(kPhotos / "be_north_east.jpg", deep / "bottom.jpg");
    fs::copy_file(kPhotos / "le_south_west.jpg", middle / "middle.jpg");
    // Loops in every form: to the folder itself, to its parent, between two folders, to itself.
    fs::create_symlink(".", dir.path() / "here.jpg");
    // A relative target is resolved from the folder that holds the link, so this one leads out of
    // the chosen folder.
    fs::create_symlink("..", dir.path() / "up");
    fs::create_directory(dir.path() / "a");
    fs::create_directory(dir.path() / "b");
    // Together with the next link this gives the endless path a/to_b/to_a/to_b and so on.
    fs::create_symlink("../b", dir.path() / "a" / "to_b");
    fs::create_symlink("../a", dir.path() / "b" / "to_a");
    fs::create_symlink("self.jpg", dir.path() / "self.jpg");
    // Leads from level 500 back to the top, so following it would list the whole tree again.
    fs::create_symlink(dir.path(), middle / "root");
    const auto before = photoStates(dir.path());

    TestOwner owner(dir.str(), true);
    ASSERT_TRUE(testing::runToEnd(owner));

    // Exactly the two real files: a followed link would add records for the same photos under
    // other paths.
    ASSERT_EQ(owner.list.size(), 2u);
    for (const fs::path& photo : {deep / "bottom.jpg", middle / "middle.jpg"}) {
        const ProcessedFile* record = recordOf(owner, photo);
        ASSERT_NE(record, nullptr) << photo;
        EXPECT_EQ(record->message, kStatusSuccess) << record->message.toStdString();
        EXPECT_TRUE(isWellFormedKml(fs::path(photo).replace_extension(".kml")));
    }
    EXPECT_EQ(photoStates(dir.path()), before);
}

// A folder far larger than the listing's read buffers and the run's lookahead (4,096 photos), so
// that the outcome slots are reused several times over.
TEST(FileSystemFaults, FolderOfTwentyThousandEntries) {
    TempDir dir;
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "original.jpg");
    // Of every 100 numbers one becomes a hard link to the real photo, one a text file and 98 empty
    // files with a photo's ending: 200, 200 and 19,600 in all.
    for (int i = 0; i < 20'000; ++i) {
        const std::string number = std::to_string(i);
        if (i % 100 == 0) {
            fs::create_hard_link(dir.path() / "original.jpg", dir.path() / ("p" + number + ".jpg"));
        } else if (i % 100 == 1) {
            writeFile(dir.path() / ("note" + number + ".txt"), "");
        } else {
            writeFile(dir.path() / ("e" + number + ".jpg"), "");
        }
    }
    const std::string original = readFile(dir.path() / "original.jpg");

    TestOwner owner(dir.str());
    ASSERT_TRUE(testing::runToEnd(owner, 300'000));

    // 19,600 empty files, 200 hard links and the original; the 200 text files are not listed. That
    // is more than four times the lookahead.
    ASSERT_EQ(owner.list.size(), 19'801u);
    std::size_t written = 0;
    std::size_t noGeoData = 0;
    for (const ProcessedFile& record : owner.list) {
        written += record.success ? 1 : 0;
        noGeoData += record.message == kStatusNoGeoData ? 1 : 0;
    }
    EXPECT_EQ(written, 201u);
    EXPECT_EQ(noGeoData, 19'600u);
    // All 201 names share one inode, so comparing this one file covers them all.
    EXPECT_EQ(readFile(dir.path() / "original.jpg"), original);
    // A name whose file had been replaced by a new one would lower the count.
    EXPECT_EQ(fs::hard_link_count(dir.path() / "original.jpg"), 201u);
}

TEST(FileSystemFaults, HostileNamesGiveValidTextEverywhere) {
    TempDir dir;
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 opens a two-byte sequence that "(" does not
    // continue.
    const std::string invalidUtf8 = "\xFF\xFE\xC3(";
    // Includes a terminal colour sequence and a newline, which would split a console line in two
    // if printed raw.
    const std::string controls = "ctl\x01\x1B[31m\n\t\x7F";
    // 251 characters plus ".jpg" make 255, the longest file name Linux allows; the ".kml" name is
    // just as long.
    const std::string longName(251, 'n');
    struct Case {
        std::string name;
        const char* fixture;
        bool succeeds;
    };
    // The stems all differ, because the KML name keeps just the stem and two equal ones would meet
    // at the same output path.
    const Case cases[] = {
        {invalidUtf8 + ".jpg", "be_north_east.jpg", true},
        {controls + ".jpg", "le_south_west.jpg", true},
        {longName + ".jpg", "be_north_east.jpg", true},
        {std::string(250, 'm') + ".jpeg", "be_north_east.jpg", true},
        {invalidUtf8 + "bad.jpg", "truncated.jpg", false},
        {controls + "bad\x1B[2J\x07.jpg", "truncated.jpg", false},
        {std::string(251, 'b') + ".JPG", "truncated.jpg", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.name.size() <= 255, true);
        fs::copy_file(kPhotos / c.fixture, dir.path() / c.name);
    }
    const auto before = photoStates(dir.path());

    TestOwner owner(dir.str());
    testing::StdoutCapture console;
    ASSERT_TRUE(testing::runToEnd(owner));
    const std::vector<std::string> lines = console.lines();

    ASSERT_EQ(owner.list.size(), std::size(cases));
    for (const Case& c : cases) {
        const fs::path photo = dir.path() / c.name;
        const ProcessedFile* record = recordOf(owner, photo);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->success, c.succeeds);
        EXPECT_TRUE(testing::isValidUtf8Text(record->message.toStdString()));
        const fs::path kml = fs::path(photo).replace_extension(".kml");
        EXPECT_EQ(fs::exists(kml), c.succeeds);
        if (c.succeeds) {
            EXPECT_TRUE(isWellFormedKml(kml)) << record->file;
        }
        // Rejects the control characters below 0x20, DEL and the range 0x80 to 0x9F.
        for (const QChar ch : record->message) {
            EXPECT_FALSE(ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() <= 0x9F));
        }
    }
    // One line for each of the three truncated photos. A raw newline from a name would raise the
    // count.
    EXPECT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(testing::isValidUtf8Text(line)) << line;
        for (const char ch : line) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would count as control characters. Bytes 0x80 to 0x9F are not rejected here, since
            // they are ordinary parts of longer UTF-8 sequences.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << line;
        }
    }
    EXPECT_EQ(photoStates(dir.path()), before);
}

// Takes this process's effective user (every thread's, as glibc applies it) to `uid` for the life
// of the object.
class EffectiveUser {
  public:
    // The group goes first, while the process still has root's rights to change it. If either call
    // fails, ok() is false.
    explicit EffectiveUser(uid_t uid) : ok_(::setegid(65534) == 0 && ::seteuid(uid) == 0) {}
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    ~EffectiveUser() {
        // Only the effective user was changed, so the real one is still root and the way back is
        // open. The user is restored before the group, in reverse order. Going on under the wrong
        // user would distort every later test, hence the abort.
        if (::seteuid(0) != 0 || ::setegid(0) != 0) {
            std::abort();
        }
    }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

TEST(FileSystemFaults, PhotoUnreadableAfterTheListing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change to another user";
    }
    TempDir dir;
    // The other user must be able to enter the folder and create open.kml in it.
    fs::permissions(dir.path(), fs::perms::all);
    fs::copy_file(kPhotos / "be_north_east.jpg", dir.path() / "locked.jpg");
    fs::copy_file(kPhotos / "le_south_west.jpg", dir.path() / "open.jpg");
    fs::permissions(dir.path() / "locked.jpg", fs::perms::owner_read | fs::perms::owner_write);
    const auto before = photoStates(dir.path());

    TestOwner owner(dir.str());
    {
        // Listed as root; read, photo by photo, as a user who may not open locked.jpg.
        testing::WorkerGate hold(owner.worker);
        ASSERT_EQ(checkFolderAndStartRun(owner), std::nullopt);
        // Declared after the gate and therefore destroyed before it. Leaving the release to the
        // gate's destructor would let the photos be read as root again.
        const EffectiveUser nobody(65534);
        ASSERT_TRUE(nobody.ok());
        hold.release();
        ASSERT_TRUE(owner.waitForEnd());
        // The worker must be done before the block ends and root's rights return.
        owner.worker.waitUntilIdle();
    }

    const std::string locked = (dir.path() / "locked.jpg").string();
    EXPECT_EQ(recordOf(owner, locked)->message.toStdString(),
              failure("Datei „" + locked + "“ kann nicht geöffnet werden: Zugriff verweigert"));
    EXPECT_FALSE(fs::exists(dir.path() / "locked.kml"));
    // The run goes on after the failure: the second photo is read and its KML written as the other
    // user.
    EXPECT_EQ(recordOf(owner, dir.path() / "open.jpg")->message, kStatusSuccess);
    EXPECT_EQ(photoStates(dir.path()), before);
}

}  // namespace
}  // namespace fotokml
