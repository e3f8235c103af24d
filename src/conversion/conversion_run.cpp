#include "conversion_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include <QTimer>

#include "console.h"
#include "exif_reader.h"
#include "file_error.h"
#include "file_worker.h"
#include "folder_cursor.h"
#include "image_geo_data.h"
#include "kml_file.h"
#include "listing.h"
#include "read_ahead.h"
#include "unique_fd.h"

namespace fotokml {

namespace detail {

struct PhotoOutcome {
    Outcome kind;
    std::string failure;  // the failure's text
    std::optional<Placemark> placemark;
};

// Shared by the owner's thread and the file worker. The worker works through `listing` (its own
// copy of the records, so that a new start may empty the owner's list at any time) and hands
// outcomes over in `ready`; the owner applies them in order.
struct RunState {
    explicit RunState(PhotoListing photos) : listing(std::move(photos)) {}

    const PhotoListing listing;
    // Set by a new start or the owner's end: outcomes not yet applied are dropped.
    std::atomic<bool> stopped{false};
    // Set by an interruption: no further photo is begun, outcomes still arrive.
    std::atomic<bool> interrupted{false};

    std::mutex mutex;
    QObject* receiver = nullptr;  // the owner's receiver; null once the owner let go
    RunOwner* owner = nullptr;
    std::vector<PhotoOutcome> ready;
    bool deliveryPosted = false;

    // Owner's thread only.
    std::size_t applied = 0;
};

}  // namespace detail

namespace {

using detail::PhotoOutcome;
using detail::RunState;

// The file work of one photo, reached through its folder's descriptor: the photo is opened
// without following a symbolic link, its modification time is taken from the open file, and the
// KML file is written into the same folder.
PhotoOutcome processPhoto(const PhotoListing& listing, FolderCursor& folders, std::size_t index) {
    const std::string& path = listing.records[index].file;
    try {
        const ListedPhoto& photo = listing.photos[index];
        const int folderFd = folders.descriptor(photo.folder);
        const UniqueFd file(::openat(folderFd, path.c_str() + photo.nameStart,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) {
            if (errno == ELOOP) {
                throw FileError("Datei %1 wird nicht gelesen", path,
                                "An ihrer Stelle steht eine symbolische Verknüpfung");
            }
            throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            throw FileError("Datei %1 kann nicht geöffnet werden", path, systemErrorText(errno));
        }
        const std::optional<ImageGeoData> geo =
            imageGeoDataFromTags(readExifTags(file.get(), path));
        if (!geo) {
            return {Outcome::NoGeoData, {}, {}};
        }
        const LocalDateTime dateTime =
            geo->captureTime ? *geo->captureTime : modificationTimeOf(info, path);
        createKmlFileIn(folderFd, path, dateTime, geo->latitude, geo->longitude,
                        randomMarkerNumber());
        return {Outcome::Written,
                {},
                Placemark{geo->latitude, geo->longitude, detail::dateText(dateTime)}};
    } catch (const std::exception& error) {
        return {Outcome::Failed, error.what(), {}};
    } catch (...) {
        return {Outcome::Failed, "Unbekannter Fehler", {}};
    }
}

// Owner's thread: applies the outcomes that have arrived, in list order.
void deliver(const std::shared_ptr<RunState>& state) {
    std::vector<PhotoOutcome> outcomes;
    RunOwner* owner = nullptr;
    {
        const std::lock_guard lock(state->mutex);
        outcomes.swap(state->ready);
        state->deliveryPosted = false;
        owner = state->owner;
    }
    if (owner == nullptr || state->stopped.load()) {
        return;  // superseded: outcomes of a stopped run are dropped
    }
    std::vector<ProcessedFile>& files = owner->files();
    for (PhotoOutcome& outcome : outcomes) {
        ProcessedFile& record = files[state->applied++];
        switch (outcome.kind) {
            case Outcome::Written:
                record.success = true;
                record.message = kStatusSuccess;
                record.outcome = Outcome::Written;
                record.placemark = std::move(outcome.placemark);
                break;
            case Outcome::NoGeoData:
                record.success = false;
                record.message = kStatusNoGeoData;
                record.outcome = Outcome::NoGeoData;
                break;
            case Outcome::Failed:
                printConsoleLine("Fehler beim Verarbeiten von " + displayPath(record.file) + ": " +
                                 outcome.failure);
                record.success = false;
                record.message = kStatusFailurePrefix + QString::fromStdString(outcome.failure);
                record.outcome = Outcome::Failed;
                break;
            case Outcome::Pending:
                break;  // the worker gives every photo a final outcome
        }
        owner->requestRedraw();
        if (state->stopped.load()) {
            return;  // the redraw handler started a new run or closed the owner
        }
    }
    if (state->applied == state->listing.records.size()) {
        owner->runEnded();
    }
}

// Outcomes are handed over to the owner's thread at most once per this interval: every hand-over
// wakes that thread, and on a warm cache a wake-up per photo (two context switches) cost a fifth of
// the run. An outcome waits at most this long; the run's last outcome is handed over at once.
constexpr auto kHandOverInterval = std::chrono::milliseconds(5);

// Worker thread: the file work of the whole run, photo after photo.
void work(const std::shared_ptr<RunState>& state) {
    const std::vector<ProcessedFile>& records = state->listing.records;
    ReadAhead readAhead(records);
    FolderCursor folders(state->listing);
    std::chrono::steady_clock::time_point lastHandOver{};  // long ago: the first goes at once
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (state->stopped.load() || state->interrupted.load()) {
            return;
        }
        readAhead.advanceTo(i);
        PhotoOutcome outcome = processPhoto(state->listing, folders, i);
        const auto now = std::chrono::steady_clock::now();
        const bool lastPhoto = i + 1 == records.size();
        const std::lock_guard lock(state->mutex);
        if (state->receiver == nullptr) {
            return;
        }
        state->ready.push_back(std::move(outcome));
        if (!state->deliveryPosted) {
            // The hand-over is due at once, or when the interval since the last one has passed;
            // the owner's thread waits for that, not the worker, so that an outcome never waits
            // for the next photo however long that one takes.
            const auto sinceLast = now - lastHandOver;
            const auto delay =
                lastPhoto || sinceLast >= kHandOverInterval
                    ? std::chrono::milliseconds(0)
                    : std::chrono::ceil<std::chrono::milliseconds>(kHandOverInterval - sinceLast);
            lastHandOver = now + delay;
            state->deliveryPosted = true;
            QObject* receiver = state->receiver;
            QMetaObject::invokeMethod(
                receiver,
                [state, receiver, delay] {
                    if (delay.count() == 0) {
                        deliver(state);
                    } else {
                        QTimer::singleShot(delay, receiver, [state] { deliver(state); });
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

}  // namespace

RunOwner::RunOwner() = default;

RunOwner::~RunOwner() {
    stopRun();
}

void RunOwner::stopRun() {
    if (!run_) {
        return;
    }
    run_->stopped.store(true);
    {
        const std::lock_guard lock(run_->mutex);
        run_->receiver = nullptr;
        run_->owner = nullptr;
    }
    run_.reset();
}

void RunOwner::interruptRun() {
    if (!run_) {
        return;
    }
    run_->interrupted.store(true);
    // The photo in hand is finished: its KML file is in place whole, or not at all.
    FileWorker::instance().waitUntilIdle();
    const std::shared_ptr<RunState> state = run_;
    deliver(state);
    if (run_ == state) {
        stopRun();
    }
}

namespace detail {

void startProcessing(RunOwner& owner, PhotoListing listing) {
    auto state = std::make_shared<RunState>(std::move(listing));
    state->receiver = &owner.receiver_;
    state->owner = &owner;
    owner.run_ = state;
    if (state->listing.records.empty()) {
        QMetaObject::invokeMethod(
            &owner.receiver_, [state] { deliver(state); }, Qt::QueuedConnection);
        return;
    }
    FileWorker::instance().post([state] { work(state); });
}

}  // namespace detail

void startRun(RunOwner& owner) {
    owner.stopRun();
    std::vector<ProcessedFile>& files = owner.files();
    files.clear();
    PhotoListing listing = listPhotos(owner.folderPath(), owner.includeSubfolders());
    files = listing.records;
    detail::startProcessing(owner, std::move(listing));
    owner.requestRedraw();
}

void processImages(RunOwner& owner) {
    owner.stopRun();
    std::vector<std::string> paths;
    paths.reserve(owner.files().size());
    for (const ProcessedFile& record : owner.files()) {
        paths.push_back(record.file);
    }
    detail::startProcessing(owner, PhotoListing::fromPaths(paths));
}

namespace {

// stat() that also takes paths longer than the system's limit for one lookup; gives errno or 0.
int statFollowingLinks(const std::string& path, struct stat& info) {
    if (::stat(path.c_str(), &info) == 0) {
        return 0;
    }
    if (errno != ENAMETOOLONG) {
        return errno;
    }
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    if (slash == std::string::npos) {
        return ENAMETOOLONG;
    }
    const UniqueFd parent = openFolder(path.substr(0, slash == 0 ? 1 : slash));
    if (!parent.valid()) {
        return errno;
    }
    const std::string name = path.substr(slash + 1, end - slash);
    return ::fstatat(parent.get(), name.c_str(), &info, 0) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::string> checkFolderAndStartRun(RunOwner& owner) {
    const std::string folder = owner.folderPath();
    if (folder.empty()) {
        return kMessageNoFolder;
    }
    const auto accessMessage = [](const std::string& description) {
        return std::string(kMessageNoAccess) + "\nFehler: " + description;
    };
    struct stat info {};
    if (const int error = statFollowingLinks(folder, info); error != 0) {
        if (error == ENOENT || error == ENOTDIR) {
            return kMessageFolderMissing;
        }
        return accessMessage(
            FileError("Verzeichnis %1 kann nicht geprüft werden", folder, systemErrorText(error))
                .what());
    }
    if (!S_ISDIR(info.st_mode)) {
        return kMessageFolderMissing;
    }
    // Asked again: the folder may have been replaced since the first look.
    if (statFollowingLinks(folder, info) != 0 || !S_ISDIR(info.st_mode)) {
        return kMessageNotAFolder;
    }
    try {
        startRun(owner);
    } catch (const std::exception& error) {
        return accessMessage(error.what());
    }
    return std::nullopt;
}

}  // namespace fotokml
