#include "conversion_run.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include <QTimer>

#include "file_error.h"
#include "file_worker.h"
#include "image_geo_data.h"
#include "kml_file.h"
#include "listing.h"
#include "read_ahead.h"

namespace fotokml {

namespace detail {

struct PhotoOutcome {
    Outcome kind;
    std::string failure;  // the failure's text
};

// Shared by the owner's thread and the file worker. The worker works through `paths` (a copy made
// at the start, so that a new start may empty the owner's list at any time) and hands outcomes
// over in `ready`; the owner applies them in order.
struct RunState {
    std::vector<std::string> paths;
    std::atomic<bool> stopped{false};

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

PhotoOutcome processPhoto(const std::string& path) {
    try {
        const std::optional<ImageGeoData> geo = readImageGeoData(path);
        if (!geo) {
            return {Outcome::NoGeoData, {}};
        }
        createKmlFile(path, geo->captureTime, geo->latitude, geo->longitude);
        return {Outcome::Written, {}};
    } catch (const std::exception& error) {
        return {Outcome::Failed, error.what()};
    } catch (...) {
        return {Outcome::Failed, "Unbekannter Fehler"};
    }
}

void printConsoleLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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
    if (state->applied == state->paths.size()) {
        owner->runEnded();
    }
}

// Outcomes are handed over to the owner's thread at most once per this interval: every hand-over
// wakes that thread, and on a warm cache a wake-up per photo (two context switches) cost a fifth of
// the run. An outcome waits at most this long; the run's last outcome is handed over at once.
constexpr auto kHandOverInterval = std::chrono::milliseconds(5);

// Worker thread: the file work of the whole run, photo after photo.
void work(const std::shared_ptr<RunState>& state) {
    ReadAhead readAhead(state->paths);
    std::chrono::steady_clock::time_point lastHandOver{};  // long ago: the first goes at once
    for (std::size_t i = 0; i < state->paths.size(); ++i) {
        if (state->stopped.load()) {
            return;
        }
        readAhead.advanceTo(i);
        PhotoOutcome outcome = processPhoto(state->paths[i]);
        const auto now = std::chrono::steady_clock::now();
        const bool lastPhoto = i + 1 == state->paths.size();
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

void startRun(RunOwner& owner) {
    owner.stopRun();
    std::vector<ProcessedFile>& files = owner.files();
    files.clear();
    std::vector<ProcessedFile> listed =
        listFilesRecursively(owner.folderPath(), owner.includeSubfolders());
    files.insert(files.end(), std::make_move_iterator(listed.begin()),
                 std::make_move_iterator(listed.end()));
    processImages(owner);
    owner.requestRedraw();
}

void processImages(RunOwner& owner) {
    owner.stopRun();
    auto state = std::make_shared<RunState>();
    const std::vector<ProcessedFile>& files = owner.files();
    state->paths.reserve(files.size());
    for (const ProcessedFile& record : files) {
        state->paths.push_back(record.file);
    }
    state->receiver = &owner.receiver_;
    state->owner = &owner;
    owner.run_ = state;
    if (state->paths.empty()) {
        QMetaObject::invokeMethod(
            &owner.receiver_, [state] { deliver(state); }, Qt::QueuedConnection);
        return;
    }
    FileWorker::instance().post([state] { work(state); });
}

std::optional<std::string> checkFolderAndStartRun(RunOwner& owner) {
    const std::string folder = owner.folderPath();
    if (folder.empty()) {
        return kMessageNoFolder;
    }
    const auto accessMessage = [](const std::string& description) {
        return std::string(kMessageNoAccess) + "\nFehler: " + description;
    };
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return kMessageFolderMissing;
        }
        return accessMessage(
            FileError("Verzeichnis %1 kann nicht geprüft werden", folder, systemErrorText(errno))
                .what());
    }
    if (!S_ISDIR(info.st_mode)) {
        return kMessageFolderMissing;
    }
    // Asked again: the folder may have been replaced since the first look.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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
