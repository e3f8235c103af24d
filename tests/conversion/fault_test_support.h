#pragma once

// Helpers shared by the tests of hostile photos, file-system faults and run stress: they drive real
// runs over real folders and check what a run must never do (leave a photo without an outcome,
// change a photo, print broken text).

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/run_queue.h"
#include "conversion/run/start_command.h"
#include "stdout_capture.h"
#include "temp_dir.h"
#include "test_owner.h"
#include "worker_gate.h"

namespace fotokml::testing {

namespace fs = std::filesystem;

inline const fs::path kPhotoFixtures = fs::path(FOTOKML_TEST_DATA) / "photos";

// What a photo looks like from outside: a photo that the run left alone keeps all of it. The
// content is compared only for files small enough to hold in memory; the change time catches any
// write to the larger ones.
struct FileState {
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string content;

    bool operator==(const FileState& other) const {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
               content == other.content;
    }
};

inline FileState fileState(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    FileState state{info.st_size, info.st_mtim, info.st_ctim, {}};
    if (S_ISREG(info.st_mode) && info.st_size <= 16 * 1024 * 1024) {
        state.content = readFile(path);
    }
    return state;
}

// The state of every file below `folder` that is not a KML file, by path.
inline std::map<std::string, FileState> photoStates(const fs::path& folder) {
    std::map<std::string, FileState> states;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        if (!it->is_symlink() && it->is_regular_file() && it->path().extension() != ".kml") {
            states.emplace(it->path().string(), fileState(it->path().string()));
        }
    }
    return states;
}

inline bool isValidUtf8Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether the record's outcome and its two displayed fields say the same.
inline bool isConsistent(const ProcessedFile& record) {
    switch (record.outcome) {
        case Outcome::Pending:
            return !record.success && record.message == kStatusPending;
        case Outcome::Written:
            return record.success && record.message == kStatusSuccess && record.placemark;
        case Outcome::NoGeoData:
            return !record.success && record.message == kStatusNoGeoData;
        case Outcome::Failed:
            return !record.success && record.message.startsWith(kStatusFailurePrefix);
    }
    return false;
}

inline bool isFinal(const ProcessedFile& record) {
    return record.outcome != Outcome::Pending && isConsistent(record);
}

inline bool isFailure(const ProcessedFile& record) {
    return record.outcome == Outcome::Failed && isConsistent(record);
}

inline std::string failureText(const ProcessedFile& record) {
    return record.message.mid(kStatusFailurePrefix.size()).toStdString();
}

// Starts a run through the Start command's checks and waits for its end; fails the test when the
// folder is refused or the run does not end in time.
inline ::testing::AssertionResult runToEnd(TestOwner& owner, int timeoutMs = 120'000) {
    if (const std::optional<std::string> refusal = checkFolderAndStartRun(owner)) {
        return ::testing::AssertionFailure() << "start refused: " << *refusal;
    }
    if (!owner.waitForEnd(timeoutMs)) {
        return ::testing::AssertionFailure() << "the run did not end within " << timeoutMs << " ms";
    }
    return ::testing::AssertionSuccess();
}

// The peak resident memory of this process so far, in bytes.
inline long peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// A tmpfs of 64 KiB mounted on a fresh folder for the life of the object.
class TinyDisk {
  public:
    TinyDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    ~TinyDisk() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }

    // Writes until the disk is full.
    void fill() {
        std::FILE* filler = std::fopen((dir_.path() / "filler.bin").c_str(), "wb");
        const std::string block(512, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace fotokml::testing
