#include "conversion/run/run_state.h"

#include <QTimer>
#include <chrono>
#include <new>
#include <optional>
#include <thread>

#include "conversion/run/photo_pipeline.h"
#include "conversion/run/run_capacity.h"
#include "conversion/run/thread_demand.h"

namespace fotokml {

namespace {

// Outcomes are handed over to the owner's thread at most once per this interval: every hand-over
// wakes that thread, and on a warm cache a wake-up per photo (two context switches) cost a fifth of
// the run. An outcome waits at most this long; the run's last outcome is handed over at once.
constexpr auto kHandOverInterval = std::chrono::milliseconds(5);

// How often, and how far apart, the queue thread tries to tell the owner's thread that the run gave
// up when not even that finds memory at once: the pipeline's memory has just been freed, and the
// photos under way of other programs end too.
constexpr int kGiveUpAttempts = 200;
constexpr auto kGiveUpPause = std::chrono::milliseconds(10);

// Queue thread: hands the run's remaining photos over as failed for `reason` (kept as a text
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
                    &state->receiver, [state] { applyUnlessStopped(state); }, Qt::QueuedConnection);
                state->deliveryPosted = true;
                return;
            } catch (...) {
            }
        }
        std::this_thread::sleep_for(kGiveUpPause);
    }
}

// Queue thread, under the run's mutex: posts a hand-over of the outcomes in `ready` to the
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
                        QTimer::singleShot(delay, receiver, [state] { applyUnlessStopped(state); });
                        return;
                    } catch (const std::bad_alloc&) {
                    }
                }
                applyUnlessStopped(state);
            },
            Qt::QueuedConnection);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state->deliveryPosted = true;
    return true;
}

// Queue thread: adds `taken` to `ready`, trying again for a while where no memory is to be had;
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

void handOver(const std::shared_ptr<RunState>& state) {
    const std::vector<ProcessedFile>& records = state->listing.records;
    PhotoPipeline pipeline(state->listing, currentRunCapacity(), state->stop.get_token(),
                           measuredThreadDemand(onNetworkFileSystem(state->listing.root.get())));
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
            // the owner's thread waits for that, not the queue thread, so that an outcome never
            // waits for the next photo however long that one takes.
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

void convertAndHandOver(const std::shared_ptr<RunState>& state) noexcept {
    try {
        handOver(state);
    } catch (const std::bad_alloc&) {
        giveUp(state, kOutOfMemoryReason);
    } catch (...) {
        giveUp(state, kUnknownFailureReason);
    }
}

}  // namespace fotokml
