#include "conversion/run_handle.h"

#include <QTimer>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "conversion/console.h"
#include "conversion/exif_error_text.h"
#include "conversion/file_error.h"
#include "conversion/file_worker.h"
#include "conversion/photo_conversion.h"
#include "conversion/photo_pipeline.h"
#include "conversion/run_capacity.h"
#include "conversion/run_owner.h"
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
    std::optional<std::string> failure;

    // Owner's thread only.
    std::size_t applied = 0;
    std::size_t nextRecord = 0;  // the records before it have their outcome
    bool interrupted = false;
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
    std::optional<std::string> failure;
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
            outcomes.push_back({next, PhotoOutcome{Outcome::Failed, *failure, {}}});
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
                                 outcome.failure);
                record.success = false;
                record.message = kStatusFailurePrefix + QString::fromStdString(outcome.failure);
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
    if (state->applied == state->listing.records.size()) {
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

// Worker thread: hands the run's remaining photos over as failed for `reason`.
void giveUp(const std::shared_ptr<RunState>& state, const char* reason) noexcept {
    const std::lock_guard lock(state->mutex);
    try {
        state->failure = reason;
    } catch (...) {
        state->failure.reset();
        return;  // not even the reason fits: the run stays without its last outcomes
    }
    if (!state->stopped() && !state->deliveryPosted) {
        state->deliveryPosted = true;
        QMetaObject::invokeMethod(
            &state->receiver, [state] { deliver(state); }, Qt::QueuedConnection);
    }
}

void handOver(const std::shared_ptr<RunState>& state);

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
        const std::lock_guard lock(state->mutex);
        // Kept even when the run has stopped meanwhile: an interruption applies it.
        state->ready.push_back(std::move(*taken));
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
            state->deliveryPosted = true;
            QObject* receiver = &state->receiver;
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
