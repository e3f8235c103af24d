// Writing a file whole or not at all, beside whatever already stands at its name: real files in a
// temporary folder, with the real mechanisms that protect a file (hard links, the immutable and
// append-only attributes, shared sticky folders, a file-size limit).

#include "conversion/files/atomic_write.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "conversion/kml/kml_file.h"
#include "file_size_limit.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The moment between the check of a name and the call that takes it (linkat for an unnamed file,
// renameat2 without replacing for a temporary one): a test may have something take the name just
// then. This program's definitions of the two calls come before the C library's, which they call
// after that.
struct NameRace {
    std::mutex mutex;
    std::string name;
    std::function<void()> take;  // runs once, just before the call that takes `name`
    bool happened = false;
};

NameRace& nameRace() {
    static NameRace race;
    return race;
}

class NameTakenFirst {
  public:
    NameTakenFirst(std::string name, std::function<void()> take) {
        NameRace& race = nameRace();
        const std::lock_guard lock(race.mutex);
        race.name = std::move(name);
        race.take = std::move(take);
        race.happened = false;
    }
    NameTakenFirst(const NameTakenFirst&) = delete;
    NameTakenFirst& operator=(const NameTakenFirst&) = delete;
    ~NameTakenFirst() {
        NameRace& race = nameRace();
        const std::lock_guard lock(race.mutex);
        race.take = nullptr;
    }

    // Whether the name was taken: the write came to the call that takes it.
    bool happened() const {
        NameRace& race = nameRace();
        const std::lock_guard lock(race.mutex);
        return race.happened;
    }

    // Called just before a call that takes `name`.
    static void before(const char* name) {
        NameRace& race = nameRace();
        std::function<void()> take;
        {
            const std::lock_guard lock(race.mutex);
            if (!race.take || race.name != name) {
                return;
            }
            take = std::exchange(race.take, nullptr);
            race.happened = true;
        }
        take();
    }
};

const std::string kContent = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml/>";
const NewFileAccess kUsualAccess{0666, ::getegid(), ::geteuid()};

// The names in a folder, to see that no temporary file stays behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Writes all of `content` into `fd`; gives 0 or errno.
int writeAllOf(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The temporary-name way with `content`.
void writeThroughTemporaryName(int folderFd, const std::string& name, const std::string& path,
                               std::string_view content, const NewFileAccess& access) {
    detail::writeThroughTemporaryName(
        folderFd, name, path, [content](int fd) { return writeAllOf(fd, content); }, access);
}

bool chattr(const std::string& flags, const fs::path& path) {
    return std::system(("chattr " + flags + " '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

class AtomicWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = UniqueFd(::open(dir_.str().c_str(), O_RDONLY | O_DIRECTORY));
    }

    // Writes kContent as `name`; gives the failure's text, or "" on success.
    std::string write(const std::string& name = "a.kml", std::string_view content = kContent) {
        try {
            writeFileAtomically(folder_.get(), name, path(name), content, kUsualAccess);
            return "";
        } catch (const FileError& error) {
            return error.what();
        }
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // Writes kContent with `access` both ways: as NAME-unnamed.kml through an unnamed file and as
    // NAME-named.kml through a temporary name.
    void writeBothWays(const std::string& name, const NewFileAccess& access) {
        writeFileAtomically(folder_.get(), name + "-unnamed.kml", path(name + "-unnamed.kml"),
                            kContent, access);
        writeThroughTemporaryName(folder_.get(), name + "-named.kml", path(name + "-named.kml"),
                                  kContent, access);
    }

    TempDir dir_;
    UniqueFd folder_;
};

TEST_F(AtomicWriteTest, NewFileAppearsWholeWithTheUsualMode) {
    const mode_t umask = ::umask(022);
    EXPECT_EQ(write(), "");
    ::umask(umask);
    EXPECT_EQ(readFile(path("a.kml")), kContent);
    struct stat info {};
    ASSERT_EQ(::stat(path("a.kml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"});
}

struct ModeAndGroup {
    mode_t mode;
    gid_t group;
    bool operator==(const ModeAndGroup&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ModeAndGroup& access) {
    return out << std::oct << access.mode << std::dec << " group " << access.group;
}

ModeAndGroup modeAndGroup(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {0, 0};
    }
    return {info.st_mode & 07777, info.st_gid};
}

// A group that the user running the tests is not in.
constexpr gid_t kOtherGroup = 4242;

// Both ways give a new file the access asked for, less the umask, and a replacing file the
// replaced one's mode where the access asked for lets everyone read. Group bits are for the group
// asked for: the file gets that group where the user may give it, else it loses them.
TEST_F(AtomicWriteTest, NewFileGetsTheAccessAskedForAndAReplacingFileTheOldOnes) {
    const gid_t own = ::getegid();
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        NewFileAccess asked;
        ModeAndGroup expected;  // under umask 022
    };
    const Case cases[] = {
        {"private", {0622, own, ::geteuid()}, {0600, own}},
        {"group", {0662, own, ::geteuid()}, {0640, own}},
        {"everyone", {0666, kOtherGroup, ::geteuid()}, {0644, own}},
        {"other-group",
         {0662, kOtherGroup, ::geteuid()},
         root ? ModeAndGroup{0640, kOtherGroup} : ModeAndGroup{0600, own}},
    };
    writeFile(path("old-unnamed.kml"), "old");
    writeFile(path("old-named.kml"), "old");
    ::chmod(path("old-unnamed.kml").c_str(), 0640);
    ::chmod(path("old-named.kml").c_str(), 0640);
    const mode_t umask = ::umask(022);
    for (const Case& c : cases) {
        writeBothWays(c.name, c.asked);
    }
    writeBothWays("old", {0666, own, ::geteuid()});
    ::umask(umask);
    for (const Case& c : cases) {
        for (const char* way : {"-unnamed.kml", "-named.kml"}) {
            const std::string name = c.name + std::string(way);
            EXPECT_EQ(modeAndGroup(path(name)), c.expected) << name;
            EXPECT_EQ(readFile(path(name)), kContent) << name;
        }
    }
    for (const char* name : {"old-unnamed.kml", "old-named.kml"}) {
        EXPECT_EQ(modeAndGroup(path(name)), (ModeAndGroup{0640, own})) << name;
        EXPECT_EQ(readFile(path(name)), kContent) << name;
    }
}

// A group that the user may give a file other than its own: any for root, else one of its
// supplementary groups; none when it has no other.
std::optional<gid_t> anotherGroupOfTheUser() {
    if (::geteuid() == 0) {
        return kOtherGroup;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (const gid_t group : groups) {
        if (group != ::getegid()) {
            return group;
        }
    }
    return std::nullopt;
}

// A KML file tells where its photo was taken: the file that replaces one keeps the replaced one's
// owner, group, write and execute bits, but is readable by no one who may not read the photo, in
// both ways of writing. Where the photo is readable by its group alone, the replaced file's group
// keeps its read bit only when it is the photo's group. Set-user-ID, set-group-ID and sticky bits
// are never carried over.
TEST_F(AtomicWriteTest, ReplacingFileIsReadableOnlyByWhomThePhotoIs) {
    const gid_t own = ::getegid();
    const uid_t user = ::geteuid();
    struct Case {
        const char* name;
        mode_t photoMode;
        gid_t photoGroup;
        mode_t oldMode;
        gid_t oldGroup;
        mode_t expected;  // the new file's; its owner and group are the old file's
        uid_t oldOwner;
    };
    std::vector<Case> cases = {
        {"private-photo", 0600, own, 0644, own, 0600, user},
        {"group-photo", 0640, own, 0664, own, 0660, user},
        {"group-photo-old-readable-by-all", 0640, own, 0644, own, 0640, user},
        {"private-old-file", 0644, own, 0600, own, 0600, user},
        {"write-only-photo", 0200, own, 0666, own, 0222, user},
        {"set-user-id", 0644, own, 04755, own, 0755, user},
        {"set-group-id", 0644, own, 02755, own, 0755, user},
        {"sticky", 0644, own, 01644, own, 0644, user},
    };
    if (const std::optional<gid_t> other = anotherGroupOfTheUser()) {
        cases.push_back({"old-group-not-the-photos", 0640, own, 0644, *other, 0600, user});
        cases.push_back({"old-group-not-the-photos-photo-readable-by-all", 0644, own, 0644, *other,
                         0644, user});
        if (user == 0) {
            cases.push_back({"photo-of-another-group", 0640, *other, 0664, own, 0620, user});
            // Root gives the new file the old one's owner.
            cases.push_back({"old-file-of-another-user", 0644, own, 0664, *other, 0664, 65534});
            // ... who may not read a private photo of root's, so not its position either.
            cases.push_back(
                {"private-photo-old-file-of-another-user", 0600, own, 0644, own, 0200, 65534});
        }
    }
    const std::string old(4096, 'o');
    std::vector<NewFileAccess> asked;
    for (const Case& c : cases) {
        const std::string photo = path(std::string(c.name) + ".jpg");
        writeFile(photo, "the photo's bytes");
        ASSERT_EQ(::chown(photo.c_str(), static_cast<uid_t>(-1), c.photoGroup), 0) << c.name;
        ASSERT_EQ(::chmod(photo.c_str(), c.photoMode), 0) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(photo.c_str(), &info), 0) << c.name;
        asked.push_back(kmlFileAccess(info));
        for (const char* way : {"-unnamed.kml", "-named.kml"}) {
            const std::string kml = path(c.name + std::string(way));
            writeFile(kml, old);
            // A change of owner or group clears the set-user-ID and set-group-ID bits: the mode
            // goes last.
            ASSERT_EQ(::chown(kml.c_str(), c.oldOwner == user ? static_cast<uid_t>(-1) : c.oldOwner,
                              c.oldGroup),
                      0)
                << kml;
            ASSERT_EQ(::chmod(kml.c_str(), c.oldMode), 0) << kml;
            ASSERT_EQ(modeAndGroup(kml), (ModeAndGroup{c.oldMode, c.oldGroup})) << kml;
        }
    }
    const auto names = namesIn(dir_.path());
    const mode_t umask = ::umask(022);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        writeBothWays(cases[i].name, asked[i]);
    }
    ::umask(umask);
    for (const Case& c : cases) {
        for (const char* way : {"-unnamed.kml", "-named.kml"}) {
            const std::string kml = path(c.name + std::string(way));
            struct stat info {};
            ASSERT_EQ(::stat(kml.c_str(), &info), 0) << kml;
            EXPECT_EQ(modeAndGroup(kml), (ModeAndGroup{c.expected, c.oldGroup})) << kml;
            EXPECT_EQ(info.st_uid, c.oldOwner) << kml;
            EXPECT_EQ(readFile(kml), kContent) << kml;
        }
    }
    EXPECT_EQ(namesIn(dir_.path()), names);
}

// A user who may not give a file the group asked for, or the replaced file's group: the new file
// keeps no group bits.
TEST_F(AtomicWriteTest, GroupThatTheUserMayNotGiveTakesTheGroupBitsAway) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to an unprivileged user needs root";
    }
    ASSERT_EQ(::chown(dir_.str().c_str(), 65534, 65534), 0);
    for (const char* name : {"old-unnamed.kml", "old-named.kml"}) {
        writeFile(path(name), "old");
        ASSERT_EQ(::chown(path(name).c_str(), 65534, kOtherGroup), 0);
        ASSERT_EQ(::chmod(path(name).c_str(), 0640), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        ::umask(022);
        try {
            writeFileAtomically(folder_.get(), "unnamed.kml", path("unnamed.kml"), kContent,
                                {0662, kOtherGroup, 65534});
            writeThroughTemporaryName(folder_.get(), "named.kml", path("named.kml"), kContent,
                                      {0662, kOtherGroup, 65534});
            writeFileAtomically(folder_.get(), "old-unnamed.kml", path("old-unnamed.kml"), kContent,
                                {0666, 65534, 65534});
            writeThroughTemporaryName(folder_.get(), "old-named.kml", path("old-named.kml"),
                                      kContent, {0666, 65534, 65534});
        } catch (const FileError&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot switch to an unprivileged user";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (const char* name : {"unnamed.kml", "named.kml", "old-unnamed.kml", "old-named.kml"}) {
        EXPECT_EQ(modeAndGroup(path(name)), (ModeAndGroup{0600, 65534})) << name;
        EXPECT_EQ(readFile(path(name)), kContent) << name;
    }
}

TEST_F(AtomicWriteTest, ReplacesAFileWithoutWritingIntoItOrItsHardLinks) {
    writeFile(path("photo.jpg"), "the photo's bytes");
    fs::create_hard_link(path("photo.jpg"), path("a.kml"));
    writeFile(path("backup.kml"), "yesterday's placemark");
    fs::create_hard_link(path("backup.kml"), path("b.kml"));

    EXPECT_EQ(write("a.kml"), "");
    EXPECT_EQ(write("b.kml"), "");

    EXPECT_EQ(readFile(path("a.kml")), kContent);
    EXPECT_EQ(readFile(path("b.kml")), kContent);
    EXPECT_EQ(readFile(path("photo.jpg")), "the photo's bytes");
    EXPECT_EQ(readFile(path("backup.kml")), "yesterday's placemark");
    EXPECT_EQ(fs::hard_link_count(path("photo.jpg")), 1u);
    EXPECT_EQ(namesIn(dir_.path()),
              (std::set<std::string>{"a.kml", "b.kml", "backup.kml", "photo.jpg"}));
}

TEST_F(AtomicWriteTest, ReplacementKeepsThePermissionBitsOfTheReplacedFile) {
    writeFile(path("a.kml"), "private");
    fs::permissions(path("a.kml"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(write(), "");
    EXPECT_EQ(fs::status(path("a.kml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

struct Occupant {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& elsewhere);
    const char* message;  // after "Datei „PATH“ "
};

const Occupant kOccupants[] = {
    {"symbolicLinkToAFile",
     [](const fs::path& at, const fs::path& elsewhere) {
         writeFile(elsewhere, "precious");
         fs::create_symlink(elsewhere, at);
     },
     "wird nicht geschrieben: An ihrer Stelle steht eine symbolische Verknüpfung"},
    {"danglingSymbolicLink",
     [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); },
     "wird nicht geschrieben: An ihrer Stelle steht eine symbolische Verknüpfung"},
    {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
     "wird nicht geschrieben: An ihrer Stelle steht keine reguläre Datei"},
    {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
     "kann nicht angelegt werden: Ist ein Verzeichnis"},
};

class OccupiedNameTest : public AtomicWriteTest, public ::testing::WithParamInterface<Occupant> {};

TEST_P(OccupiedNameTest, LeavesWhatStandsThereAndSaysWhy) {
    const fs::path elsewhere = dir_.path() / "elsewhere.txt";
    GetParam().make(dir_.path() / "a.kml", elsewhere);
    const auto before = namesIn(dir_.path());
    const auto typeBefore = fs::symlink_status(dir_.path() / "a.kml").type();
    const std::string elsewhereBefore = fs::exists(elsewhere) ? readFile(elsewhere) : "";

    EXPECT_EQ(write(), "Datei „" + path("a.kml") + "“ " + GetParam().message);

    EXPECT_EQ(namesIn(dir_.path()), before);
    EXPECT_EQ(fs::exists(elsewhere) ? readFile(elsewhere) : "", elsewhereBefore);
    EXPECT_EQ(fs::symlink_status(dir_.path() / "a.kml").type(), typeBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, OccupiedNameTest, ::testing::ValuesIn(kOccupants),
                         [](const auto& info) { return std::string(info.param.name); });

// The attributes stop root too: what a write in place would be refused is not replaced either.
TEST_F(AtomicWriteTest, ProtectedFileIsLeftAsItIs) {
    for (const char* flag : {"+i", "+a"}) {
        writeFile(path("a.kml"), "protected");
        if (!chattr(flag, path("a.kml"))) {
            GTEST_SKIP() << "chattr " << flag << " is not available here (needs root and ext4)";
        }
        const std::string message = write();
        chattr(std::string("-") + (flag + 1), path("a.kml"));
        EXPECT_EQ(message,
                  "Datei „" + path("a.kml") + "“ kann nicht angelegt werden: Zugriff verweigert")
            << flag;
        EXPECT_EQ(readFile(path("a.kml")), "protected") << flag;
        EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"}) << flag;
    }
}

// Permission bits stop a normal user (root passes them): run as "nobody" in a child process.
TEST_F(AtomicWriteTest, FileTheUserMayNotWriteIsLeftAsItIs) {
    writeFile(path("a.kml"), "read-only");
    ASSERT_EQ(::chmod(path("a.kml").c_str(), 0444), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.str().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path("a.kml").c_str(), 65534, 65534), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        const std::string expected =
            "Datei „" + path("a.kml") + "“ kann nicht angelegt werden: Zugriff verweigert";
        ::_exit(write() == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot switch to an unprivileged user";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path("a.kml")), "read-only");
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"});
}

TEST_F(AtomicWriteTest, FolderWithoutRoomForNewFilesFailsEvenOverAWritableFile) {
    writeFile(path("a.kml"), "old");
    if (!chattr("+i", dir_.path())) {
        GTEST_SKIP() << "chattr +i is not available here (needs root and ext4)";
    }
    const std::string replacing = write("a.kml");
    const std::string creating = write("b.kml");
    chattr("-i", dir_.path());
    EXPECT_EQ(replacing, "Datei „" + path("a.kml") +
                             "“ kann nicht ersetzt werden: Im Verzeichnis kann keine neue Datei "
                             "angelegt werden: Zugriff verweigert");
    EXPECT_EQ(creating,
              "Datei „" + path("b.kml") + "“ kann nicht angelegt werden: Zugriff verweigert");
    EXPECT_EQ(readFile(path("a.kml")), "old");
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"});
}

// In a shared folder (sticky bit) a file of another user is not replaced, unless the folder's
// owner owns it, as Linux's protected_regular rule has it for writes in place.
TEST_F(AtomicWriteTest, SharedFolderKeepsOtherUsersFiles) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to other users needs root";
    }
    ASSERT_EQ(::chmod(dir_.str().c_str(), 01777), 0);
    ASSERT_EQ(::chown(dir_.str().c_str(), 0, 0), 0);
    writeFile(path("theirs.kml"), "another user's");
    ASSERT_EQ(::chown(path("theirs.kml").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(path("theirs.kml").c_str(), 0600), 0);
    writeFile(path("owners.kml"), "the folder owner's");

    EXPECT_EQ(write("theirs.kml"),
              "Datei „" + path("theirs.kml") +
                  "“ wird nicht geschrieben: Sie gehört einem anderen Benutzer in einem geteilten "
                  "Verzeichnis");
    EXPECT_EQ(readFile(path("theirs.kml")), "another user's");
    EXPECT_EQ(write("owners.kml"), "");
    EXPECT_EQ(readFile(path("owners.kml")), kContent);
    EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"owners.kml", "theirs.kml"}));
}

// In a shared folder of another user, that user's own files are replaced as any write in place
// would be allowed to change them; the new file keeps their owner.
TEST_F(AtomicWriteTest, SharedFolderOfAnotherUserLetsTheFilesOfItsOwnerBeReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to other users needs root";
    }
    ASSERT_EQ(::chown(dir_.str().c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(dir_.str().c_str(), 01777), 0);
    for (const char* name : {"unnamed.kml", "named.kml"}) {
        writeFile(path(name), "the folder owner's");
        ASSERT_EQ(::chown(path(name).c_str(), 4242, 4242), 0);
        ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
    }

    EXPECT_EQ(write("unnamed.kml"), "");
    std::string named;
    try {
        writeThroughTemporaryName(folder_.get(), "named.kml", path("named.kml"), kContent,
                                  kUsualAccess);
    } catch (const FileError& error) {
        named = error.what();
    }
    EXPECT_EQ(named, "");
    for (const char* name : {"unnamed.kml", "named.kml"}) {
        EXPECT_EQ(readFile(path(name)), kContent) << name;
        struct stat info {};
        ASSERT_EQ(::stat(path(name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_uid, 4242u) << name;
    }
    EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"named.kml", "unnamed.kml"}));
}

// A photo's set-user-ID, set-group-ID and sticky bits never reach the KML file that is made for
// it, in both ways of writing.
TEST_F(AtomicWriteTest, NewFileNeverTakesThePhotosSetIdOrStickyBits) {
    const gid_t own = ::getegid();
    const struct {
        const char* name;
        mode_t photoMode;
        mode_t expected;  // under umask 022
    } cases[] = {
        {"set-user-id", 04644, 0644},
        {"set-group-id", 02644, 0644},
        {"sticky", 01644, 0644},
        {"all-three-group-readable", 07640, 0640},
    };
    std::vector<NewFileAccess> asked;
    for (const auto& c : cases) {
        const std::string photo = path(std::string(c.name) + ".jpg");
        writeFile(photo, "the photo's bytes");
        ASSERT_EQ(::chmod(photo.c_str(), c.photoMode), 0) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(photo.c_str(), &info), 0) << c.name;
        ASSERT_EQ(info.st_mode & 07777, c.photoMode) << c.name;
        asked.push_back(kmlFileAccess(info));
    }
    const mode_t umask = ::umask(022);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        writeBothWays(cases[i].name, asked[i]);
    }
    ::umask(umask);
    for (const auto& c : cases) {
        for (const char* way : {"-unnamed.kml", "-named.kml"}) {
            const std::string kml = path(c.name + std::string(way));
            EXPECT_EQ(modeAndGroup(kml), (ModeAndGroup{c.expected, own})) << kml;
            EXPECT_EQ(readFile(kml), kContent) << kml;
        }
    }
}

// A symbolic link that takes the name after it was found free, just before the write takes it,
// meets the checks of one found at the start, in both ways of writing, and stays.
TEST_F(AtomicWriteTest, NameTakenAfterTheCheckMeetsTheSameChecks) {
    writeFile(path("precious.txt"), "precious");
    for (const char* name : {"unnamed.kml", "named.kml"}) {
        const NameTakenFirst race(
            name, [this, name] { fs::create_symlink(path("precious.txt"), path(name)); });
        std::string message;
        try {
            if (name == std::string("unnamed.kml")) {
                writeFileAtomically(folder_.get(), name, path(name), kContent, kUsualAccess);
            } else {
                writeThroughTemporaryName(folder_.get(), name, path(name), kContent, kUsualAccess);
            }
        } catch (const FileError& error) {
            message = error.what();
        }
        EXPECT_TRUE(race.happened()) << name;
        EXPECT_EQ(message, "Datei „" + path(name) +
                               "“ wird nicht geschrieben: An ihrer Stelle steht eine symbolische "
                               "Verknüpfung")
            << name;
        EXPECT_TRUE(fs::is_symlink(path(name))) << name;
    }
    EXPECT_EQ(readFile(path("precious.txt")), "precious");
    EXPECT_EQ(namesIn(dir_.path()),
              (std::set<std::string>{"named.kml", "precious.txt", "unnamed.kml"}));
}

TEST_F(AtomicWriteTest, FailedWriteLeavesTheOldFileAndNoTraces) {
    const std::string old(5000, 'o');
    writeFile(path("a.kml"), old);
    const std::string big(3000, 'n');
    std::string replacing;
    std::string creating;
    std::string fallback;
    {
        const FileSizeLimit limit(1024);
        replacing = write("a.kml", big);
        creating = write("b.kml", big);
        try {
            writeThroughTemporaryName(folder_.get(), "a.kml", path("a.kml"), big, kUsualAccess);
        } catch (const FileError& error) {
            fallback = error.what();
        }
    }
    const std::string tooBig = "“ kann nicht geschrieben werden: Datei zu groß";
    EXPECT_EQ(replacing, "Datei „" + path("a.kml") + tooBig);
    EXPECT_EQ(creating, "Datei „" + path("b.kml") + tooBig);
    EXPECT_EQ(fallback, "Datei „" + path("a.kml") + tooBig);
    EXPECT_EQ(readFile(path("a.kml")), old);
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"});
}

// Content too large for memory is written by a function, which may fail in its own way: the
// exception goes on, and neither way leaves a file or a temporary behind, nor touches the old file.
TEST_F(AtomicWriteTest, WriterThatThrowsLeavesTheOldFileAndNoTraces) {
    writeFile(path("a.kml"), "old");
    const ContentWriter failing = [](int fd) -> int {
        (void)writeAllOf(fd, "partial");
        throw std::runtime_error("archive failed");
    };
    for (const std::string name : {"a.kml", "b.kml"}) {
        EXPECT_THROW(writeFileAtomically(folder_.get(), name, path(name), failing, kUsualAccess),
                     std::runtime_error);
        EXPECT_THROW(detail::writeThroughTemporaryName(folder_.get(), name, path(name), failing,
                                                       kUsualAccess),
                     std::runtime_error);
    }
    EXPECT_EQ(readFile(path("a.kml")), "old");
    EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"a.kml"});
}

// The named temporary file is the way where unnamed files cannot be made (macOS, some file
// systems): it must give the same result.
// A run gives its threads the running user once; a leftover temporary of that user is removed,
// and where the thread is told of another user, the same file is another user's and stays.
TEST_F(AtomicWriteTest, RunningUserGivenToTheThreadDecidesWhoseLeftoversGo) {
    const auto leaveOld = [this](const std::string& name) {
        writeFile(dir_.path() / name, "left over");
        fs::last_write_time(dir_.path() / name, fs::file_time_type::clock::now() - kLeftoverAge -
                                                    std::chrono::minutes(5));
    };
    const uid_t user = ::geteuid();
    leaveOld(".fotokml-aaaaaaaaaaaa.tmp");
    {
        const RunningUserScope other(user + 1);
        removeLeftoverTemporary(folder_.get(), ".fotokml-aaaaaaaaaaaa.tmp");
        EXPECT_TRUE(fs::exists(dir_.path() / ".fotokml-aaaaaaaaaaaa.tmp"));
        {
            const RunningUserScope own(user);
            removeLeftoverTemporary(folder_.get(), ".fotokml-aaaaaaaaaaaa.tmp");
            EXPECT_FALSE(fs::exists(dir_.path() / ".fotokml-aaaaaaaaaaaa.tmp"));
        }
        // The outer scope's user again.
        leaveOld(".fotokml-bbbbbbbbbbbb.tmp");
        removeLeftoverTemporary(folder_.get(), ".fotokml-bbbbbbbbbbbb.tmp");
        EXPECT_TRUE(fs::exists(dir_.path() / ".fotokml-bbbbbbbbbbbb.tmp"));
    }
    // Without a scope, the system is asked.
    removeLeftoverTemporary(folder_.get(), ".fotokml-bbbbbbbbbbbb.tmp");
    EXPECT_FALSE(fs::exists(dir_.path() / ".fotokml-bbbbbbbbbbbb.tmp"));
}

TEST_F(AtomicWriteTest, TemporaryNameWayCreatesAndReplacesLikeTheUnnamedWay) {
    writeFile(path("photo.jpg"), "the photo's bytes");
    fs::create_hard_link(path("photo.jpg"), path("a.kml"));
    writeThroughTemporaryName(folder_.get(), "a.kml", path("a.kml"), kContent, kUsualAccess);
    writeThroughTemporaryName(folder_.get(), "b.kml", path("b.kml"), kContent, kUsualAccess);
    EXPECT_EQ(readFile(path("a.kml")), kContent);
    EXPECT_EQ(readFile(path("b.kml")), kContent);
    EXPECT_EQ(readFile(path("photo.jpg")), "the photo's bytes");
    EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"a.kml", "b.kml", "photo.jpg"}));
}

}  // namespace
}  // namespace fotokml

namespace {

// The C library's own, after NameTakenFirst has had its moment.
template <typename Call>
Call nextDefinition(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to,
                      int flags) noexcept {
    fotokml::NameTakenFirst::before(to);
    static const auto next =
        nextDefinition<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    if ((flags & RENAME_NOREPLACE) != 0) {
        fotokml::NameTakenFirst::before(to);
    }
    static const auto next =
        nextDefinition<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromFolder, from, toFolder, to, flags);
}
