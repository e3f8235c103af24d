#include "conversion/run/run_handle.h"

#include <QTimer>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "conversion/console.h"
#include "conversion/exif/error_text.h"
#include "conversion/files/file_error.h"
#include "conversion/run/file_worker.h"
#include "conversion/run/photo_conversion.h"
#include "conversion/run/photo_pipeline.h"
#include "conversion/run/run_capacity.h"
#include "conversion/run/run_owner.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace detail {

// Shared by the owner's thread and the file worker. The worker works through `listing` (its own
// copy of the records, so that a new start may empty the owner's list at any time) and hands
// outcomes over in `ready`; the owner's thread applies them in order.
struct RunState {
    RunState(PhotoListing photos, RunOwner& runOwner, QObject& ownerReceiver)
        : listing(std::move(photos)), owner(runOwner), receiver(ownerReceiver) {}

    const PhotoListing listing;
    RunOwner& owner;    // valid while the run has not stopped
    QObject& receiver;  // the same
    // The one stop signal. It is requested under `mutex`, so that the worker posts nothing to the
    // receiver once it is.
    std::stop_source stop;

    bool stopped() const { return stop.stop_requested(); }

    std::mutex mutex;
    std::vector<TakenPhoto> ready;
    bool deliveryPosted = false;
    // Why the worker could not go on with the run (no memory for its bookkeeping), when it could
    // not: the photos it has handed over no outcome for fail with this reason.
    const char* failure = nullptr;

    // Owner's thread only.
    std::size_t applied = 0;
    std::size_t nextRecord = 0;  // the records before it have their outcome
    bool interrupted = false;
    bool ended = false;
};

}  // namespace detail

namespace {

using detail::RunState;

void apply(const std::shared_ptr<RunState>& state);

// Owner's thread: applies the outcomes that have arrived, in list order, unless the run has
// stopped meanwhile.
void deliver(const std::shared_ptr<RunState>& state) {
    if (state->stopped()) {
        return;  // superseded: outcomes of a stopped run are dropped
    }
    apply(state);
}

// Owner's thread: applies the outcomes that have arrived, stopped or not.
void apply(const std::shared_ptr<RunState>& state) {
    std::vector<TakenPhoto> outcomes;
    const char* failure = nullptr;
    {
        const std::lock_guard lock(state->mutex);
        outcomes.swap(state->ready);
        state->deliveryPosted = false;
        failure = state->failure;
    }
    if (failure && !state->stopped()) {
        // The worker gave up: the photos after its last outcome fail with its reason.
        std::size_t next = outcomes.empty() ? state->nextRecord : outcomes.back().index + 1;
        for (; next < state->listing.records.size(); ++next) {
            outcomes.push_back({next, PhotoOutcome{Outcome::Failed, {}, {}, failure}});
        }
    }
    RunOwner& owner = state->owner;
    std::vector<ProcessedFile>& files = owner.files();
    for (auto& [index, outcome] : outcomes) {
        ProcessedFile& record = files[index];
        ++state->applied;
        state->nextRecord = index + 1;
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
                                 outcome.failureText());
                record.success = false;
                record.message =
                    kStatusFailurePrefix + QString::fromStdString(outcome.failureText());
                record.outcome = Outcome::Failed;
                break;
            case Outcome::Pending:
                break;  // the worker gives every photo a final outcome
        }
        owner.requestRedraw();
        if (state->stopped() && !state->interrupted) {
            return;  // the redraw handler started a new run or closed the owner
        }
    }
    if (state->applied == state->listing.records.size() && !state->ended) {
        state->ended = true;
        owner.runEnded();
    }
}

// Outcomes are handed over to the owner's thread at most once per this interval: every hand-over
// wakes that thread, and on a warm cache a wake-up per photo (two context switches) cost a fifth of
// the run. An outcome waits at most this long; the run's last outcome is handed over at once.
constexpr auto kHandOverInterval = std::chrono::milliseconds(5);

// How many photos ahead of the next outcome may be begun: enough to span several folders of a
// photographer's archive, so that new files go into several folders at once.
constexpr std::size_t kLookahead = 4096;

// How often, and how far apart, the worker tries to tell the owner's thread that the run gave up
// when not even that finds memory at once: the pipeline's memory has just been freed, and the
// photos under way of other programs end too.
constexpr int kGiveUpAttempts = 200;
constexpr auto kGiveUpPause = std::chrono::milliseconds(10);

// Worker thread: hands the run's remaining photos over as failed for `reason` (kept as a text
// without memory of its own).
void giveUp(const std::shared_ptr<RunState>& state, const char* reason) noexcept {
    for (int attempt = 0; attempt < kGiveUpAttempts; ++attempt) {
        {
            const std::lock_guard lock(state->mutex);
            if (state->stopped()) {
                return;
            }
            state->failure = reason;
            try {
                // Posted even when a hand-over is pending: the owner's thread ends the run once.
                QMetaObject::invokeMethod(
                    &state->receiver, [state] { deliver(state); }, Qt::QueuedConnection);
                state->deliveryPosted = true;
                return;
            } catch (...) {
            }
        }
        std::this_thread::sleep_for(kGiveUpPause);
    }
}

// Worker thread, under the run's mutex: posts a hand-over of the outcomes in `ready` to the
// owner's thread, due after `delay`. False where there was no memory to post it: the next outcome
// tries again.
bool post(const std::shared_ptr<RunState>& state, std::chrono::milliseconds delay) {
    QObject* receiver = &state->receiver;
    try {
        QMetaObject::invokeMethod(
            receiver,
            [state, receiver, delay] {
                if (delay.count() > 0) {
                    try {
                        QTimer::singleShot(delay, receiver, [state] { deliver(state); });
                        return;
                    } catch (const std::bad_alloc&) {
                    }
                }
                deliver(state);
            },
            Qt::QueuedConnection);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state->deliveryPosted = true;
    return true;
}

void handOver(const std::shared_ptr<RunState>& state);

// Worker thread: adds `taken` to `ready`, trying again for a while where no memory is to be had;
// `lock` holds the run's mutex, and is let go between the tries.
void keep(std::vector<TakenPhoto>& ready, TakenPhoto&& taken, std::unique_lock<std::mutex>& lock) {
    for (int attempt = 1;; ++attempt) {
        try {
            ready.push_back(std::move(taken));
            return;
        } catch (const std::bad_alloc&) {
            if (attempt == kGiveUpAttempts) {
                throw;
            }
        }
        lock.unlock();
        std::this_thread::sleep_for(kGiveUpPause);
        lock.lock();
    }
}

// Worker thread: the file work of the whole run, handed over in list order. Nothing escapes it:
// a run that cannot go on fails its remaining photos.
void work(const std::shared_ptr<RunState>& state) noexcept {
    try {
        handOver(state);
    } catch (const std::bad_alloc&) {
        giveUp(state, kOutOfMemoryReason);
    } catch (...) {
        giveUp(state, "Unbekannter Fehler");
    }
}

void handOver(const std::shared_ptr<RunState>& state) {
    const std::vector<ProcessedFile>& records = state->listing.records;
    PhotoPipeline pipeline(state->listing, currentRunCapacity(), kLookahead,
                           state->stop.get_token());
    std::chrono::steady_clock::time_point lastHandOver{};  // long ago: the first goes at once
    while (std::optional<TakenPhoto> taken = pipeline.take()) {
        const auto now = std::chrono::steady_clock::now();
        const bool lastPhoto = taken->index + 1 == records.size();
        std::unique_lock lock(state->mutex);
        // Kept even when the run has stopped meanwhile: an interruption applies it. Its KML file
        // may be written: where there is no memory to keep it, the owner's thread frees some.
        keep(state->ready, std::move(*taken), lock);
        if (state->stopped()) {
            continue;  // the photos under way are still taken
        }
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
            post(state, delay);
        }
    }
    // A hand-over that found no memory to be posted is posted now; the run ends with it.
    for (int attempt = 1;; ++attempt) {
        {
            const std::lock_guard lock(state->mutex);
            if (state->stopped() || state->deliveryPosted || state->ready.empty() ||
                post(state, std::chrono::milliseconds(0))) {
                return;
            }
        }
        if (attempt == kGiveUpAttempts) {
            throw std::bad_alloc();
        }
        std::this_thread::sleep_for(kGiveUpPause);
    }
}

}  // namespace

RunHandle::RunHandle(RunOwner& owner, FileWorker& worker) : owner_(owner), worker_(worker) {}

RunHandle::~RunHandle() {
    stop();
}

void RunHandle::start(PhotoListing listing) {
    stop();
    state_ = std::make_shared<RunState>(std::move(listing), owner_, receiver_);
    const std::shared_ptr<RunState> state = state_;
    if (state->listing.records.empty()) {
        QMetaObject::invokeMethod(
            &receiver_, [state] { deliver(state); }, Qt::QueuedConnection);
        return;
    }
    worker_.post([state] { work(state); });
}

void RunHandle::stop() {
    if (!state_) {
        return;
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->stop.request_stop();
    }
    state_.reset();
}

void RunHandle::interrupt() {
    if (!state_) {
        return;
    }
    const std::shared_ptr<RunState> state = state_;
    stop();
    // The photos in hand are finished: each KML file is in place whole, or not at all.
    worker_.waitUntilIdle();
    state->interrupted = true;
    apply(state);
}

}  // namespace fotokml
