/*
 * Runs writeOverview on a thread for each writing and brings progress and end back to the owner's
 * thread as queued calls. current_ is the writing whose news is told; abandon moves it to
 * abandoned_, where it waits for finish. The pointer to Shared also serves as a writing's
 * identity, by which queued calls tell the current one from those abandoned.
 */
#include "ui/overview_job.h"

#include <QMetaObject>
#include <exception>
#include <new>

#include "conversion/files/file_error.h"

namespace fotokml {

OverviewJob::OverviewJob(Progress progressed, End ended)
    : progressed_(std::move(progressed)), ended_(std::move(ended)) {}

OverviewJob::~OverviewJob() {
    // All asked first, then all waited for.
    if (current_) {
        current_->thread.request_stop();
    }
    for (Writing& writing : abandoned_) {
        writing.thread.request_stop();
    }
    // Destroying a std::jthread joins it. Calls still queued for this object are then dropped by
    // QObject's destructor.
    current_.reset();
    abandoned_.clear();
}

void OverviewJob::start(OverviewRequest request, std::vector<ProcessedFile> records) {
    abandon();
    current_ = std::make_unique<Writing>();
    // The thread gets its own pointer, as current_ belongs to the owner's thread and may change at
    // any time.
    const std::shared_ptr<Shared> shared = current_->shared;
    current_->thread = std::jthread([this, shared, request = std::move(request),
                                     records = std::move(records)](std::stop_token stop) {
        OverviewEnd end;
        try {
            const OverviewResult result = writeOverview(
                request, records, stop, [this, &shared](std::size_t done, std::size_t total) {
                    reportProgress(shared, done, total);
                });
            end.kind = result == OverviewResult::Written ? OverviewEnd::Kind::Written
                                                         : OverviewEnd::Kind::Stopped;
        } catch (const FileError& error) {
            end = {OverviewEnd::Kind::Failed, error.what()};
        } catch (const std::bad_alloc&) {
            end = {OverviewEnd::Kind::Failed, kOutOfMemoryReason};
        } catch (...) {
            end = {OverviewEnd::Kind::Failed, kUnknownFailureReason};
        }
        QMetaObject::invokeMethod(
            this, [this, shared, end] { finish(shared, end); }, Qt::QueuedConnection);
    });
}

void OverviewJob::cancel() {
    if (current_) {
        current_->thread.request_stop();
    }
}

void OverviewJob::abandon() {
    if (!current_) {
        return;
    }
    current_->thread.request_stop();
    abandoned_.push_back(std::move(*current_));
    // Does not wait: the thread has been moved out, so nothing is left here to join.
    current_.reset();
}

// On the writing's thread.
void OverviewJob::reportProgress(const std::shared_ptr<Shared>& shared, std::size_t done,
                                 std::size_t total) {
    shared->done = done;
    shared->total = total;
    // If 5, 6 and 7 are reported before the queue is served, only 5 posts a call, and that call
    // shows 7.
    if (shared->progressPosted.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, shared] {
            // Cleared before the numbers are read: a report stored after this point posts anew.
            shared->progressPosted = false;
            if (current_ && current_->shared == shared) {
                progressed_(shared->done, shared->total);
            }
        },
        Qt::QueuedConnection);
}

void OverviewJob::finish(const std::shared_ptr<Shared>& shared, const OverviewEnd& end) {
    if (current_ && current_->shared == shared) {
        // The thread has posted its last event and is returning.
        current_.reset();
        // Told after the reset, so that writing() is already false and the callback may start
        // another writing.
        ended_(end);
        return;
    }
    abandoned_.remove_if([&shared](const Writing& writing) { return writing.shared == shared; });
}

}  // namespace fotokml
