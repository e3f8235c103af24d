/*
 * Starts, stops and interrupts runs over a listing, and carries their outcomes into the owner's
 * file records. A started run goes to the queue, and its outcomes gather in the shared state under
 * a mutex until applyArrived swaps them out and applies them. A plain stop drops outcomes not yet
 * applied, while an interrupt waits for the queue and applies them.
 */
#include "conversion/run/run_handle.h"

#include <string>
#include <utility>

#include "conversion/console.h"
#include "conversion/run/run_queue.h"
#include "conversion/run/run_state.h"

namespace fotokml {

void applyUnlessStopped(const std::shared_ptr<RunState>& state) {
    if (state->stopped()) {
        return;  // superseded: outcomes of a stopped run are dropped
    }
    applyArrived(state);
}

void applyArrived(const std::shared_ptr<RunState>& state) {
    std::vector<TakenPhoto> outcomes;
    const char* failure = nullptr;
    {
        const std::lock_guard lock(state->mutex);
        outcomes.swap(state->ready);
        state->deliveryPosted = false;
        failure = state->failure;
    }
    if (failure && !state->stopped()) {
        // The queue thread gave up: the photos after its last outcome fail with its reason.
        std::size_t next = outcomes.empty() ? state->nextRecord : outcomes.back().index + 1;
        for (; next < state->listing.records.size(); ++next) {
            outcomes.push_back({next, PhotoOutcome{Outcome::Failed, {}, {}, failure}});
        }
    }
    RunObserver& observer = state->observer;
    std::vector<ProcessedFile>& files = state->files;
    for (auto& [index, outcome] : outcomes) {
        ProcessedFile& record = files[index];
        ++state->applied;
        state->nextRecord = index + 1;
        setOutcome(record, outcome.kind, std::move(outcome.placemark), outcome.failureText());
        if (outcome.kind == Outcome::Failed) {
            printConsoleLine(failureLine(record));
        }
        observer.requestRedraw();
        if (state->stopped() && !state->interrupted) {
            return;  // the redraw handler started a new run or closed the owner
        }
    }
    // An empty listing ends here too, as 0 equals 0; `ended` keeps a later call from reporting the
    // end twice.
    if (state->applied == state->listing.records.size() && !state->ended) {
        state->ended = true;
        observer.runEnded();
    }
}

RunHandle::RunHandle(std::vector<ProcessedFile>& files, RunObserver& observer, RunQueue& queue)
    : files_(files), observer_(observer), queue_(queue) {}

RunHandle::~RunHandle() {
    stop();
}

void RunHandle::start(PhotoListing listing) {
    stop();
    state_ = std::make_shared<RunState>(std::move(listing), files_, observer_, receiver_);
    const std::shared_ptr<RunState> state = state_;
    if (state->listing.records.empty()) {
        // Queued, so that runEnded comes after start() has returned.
        QMetaObject::invokeMethod(
            &receiver_, [state] { applyUnlessStopped(state); }, Qt::QueuedConnection);
        return;
    }
    queue_.post([state] { convertAndHandOver(state); });
}

void RunHandle::stop() {
    if (!state_) {
        return;
    }
    {
        // Stop callbacks run inside request_stop, with this mutex held, so none may lock it.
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
    queue_.waitUntilIdle();
    // Set before applying, as the loop would otherwise leave after the first outcome of a stopped
    // run.
    state->interrupted = true;
    applyArrived(state);
}

}  // namespace fotokml
