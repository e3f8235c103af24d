#include "batch/batch_owner.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "batch/json_line.h"
#include "batch/overview_module_loader.h"
#include "conversion/console.h"
#include "conversion/run/start_command.h"
#include "conversion/utf8.h"

namespace fotokml {

BatchOwner::BatchOwner(std::string folder, bool includeSubdirectories, bool showProgress,
                       bool jsonLines, std::optional<OverviewRequest> overview)
    : folder_(std::move(folder)),
      includeSubdirectories_(includeSubdirectories),
      showProgress_(showProgress),
      jsonLines_(jsonLines),
      overview_(std::move(overview)) {
    if (jsonLines_) {
        setConsoleStream(stderr);
    }
}

bool BatchOwner::start() {
    if (overview_) {
        std::string error;
        overviewEntry_ = loadOverviewModule(error);
        if (!overviewEntry_) {
            std::fprintf(stderr, "Übersicht nicht geschrieben: %s\n", error.c_str());
            return false;
        }
    }
    const std::optional<std::string> message = checkFolderAndStartRun(*this);
    if (message) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return false;
    }
    return true;
}

void BatchOwner::requestRedraw() {
    // The run gives outcomes in list order: the finished records are the first ones.
    while (done_ < files_.size() && files_[done_].outcome != Outcome::Pending) {
        if (jsonLines_) {
            printLine(stdout, jsonLine(files_[done_]));
        }
        ++done_;
    }
    printProgress(false);
}

void BatchOwner::printProgress(bool final) {
    if (!showProgress_) {
        return;
    }
    // At most ten times a second: the terminal must not slow the run down.
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - lastProgress_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastProgress_ = now;
    // At the end, photos worked on after one never begun (an interruption) count as well.
    const std::size_t done = final ? files_.size() - countOutcomes(files_).pending : done_;
    std::fprintf(stderr, "\r%zu/%zu", done, files_.size());
    if (final) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

void BatchOwner::runEnded() {
    if (finished_) {
        return;
    }
    if (std::ferror(stdout) != 0) {
        // Standard output was closed under the run, and the run ended before its SIGPIPE came
        // through the event loop: it ends as that signal ends it, quietly.
        finished_ = true;
        interrupted_ = true;
        printProgress(true);
        QCoreApplication::exit(kInterruptedBase + SIGPIPE);
        return;
    }
    finished_ = true;
    printProgress(true);
    printSummary();
    if (overview_) {
        startOverview();
        return;
    }
    QCoreApplication::exit(exitStatus());
}

void BatchOwner::startOverview() {
    overviewRunning_ = true;
    // The thread works on a copy of the records: the run's list is the event loop's.
    overviewThread_ = std::jthread([this, records = files_](std::stop_token stop) {
        OverviewCall call;
        call.request = &*overview_;
        call.records = &records;
        call.stop = stop;
        (*overviewEntry_)(&call);
        if (call.failed) {
            overviewFailure_ = call.failure;
        } else {
            overviewResult_ = call.result;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { overviewEnded(); }, Qt::QueuedConnection);
    });
}

void BatchOwner::overviewEnded() {
    if (!overviewRunning_) {
        return;  // an interruption has ended the command meanwhile
    }
    overviewRunning_ = false;
    overviewThread_.join();
    FILE* stream = jsonLines_ ? stderr : stdout;
    if (overviewResult_ == OverviewResult::Written) {
        printLine(stream, "Übersicht geschrieben: " + printableText(overview_->kmzPath));
        QCoreApplication::exit(exitStatus());
        return;
    }
    if (overviewResult_ == OverviewResult::Stopped) {
        reportOverviewStopped();
    } else {
        printLine(stderr, "Übersicht nicht geschrieben: " + overviewFailure_);
    }
    QCoreApplication::exit(kSomeFailed);
}

void BatchOwner::reportOverviewStopped() const {
    printLine(stderr, std::string("Übersicht nicht geschrieben: ") + kOverviewStoppedReason);
}

void BatchOwner::interrupt(int signal) {
    if (!finished_) {
        run_.interrupt();
        if (!finished_) {
            interruptRun(signal);
            return;
        }
        // The photos in hand were the last ones: the run has ended as usual.
    }
    if (!overviewRunning_) {
        return;
    }
    overviewRunning_ = false;
    overviewThread_.request_stop();
    overviewThread_.join();
    if (overviewResult_ == OverviewResult::Written) {
        // It was in place before the stop came: the command ends as usual.
        printLine(jsonLines_ ? stderr : stdout,
                  "Übersicht geschrieben: " + printableText(overview_->kmzPath));
        QCoreApplication::exit(exitStatus());
        return;
    }
    if (signal != SIGPIPE) {
        reportOverviewStopped();
    }
    QCoreApplication::exit(kInterruptedBase + signal);
}

void BatchOwner::interruptRun(int signal) {
    finished_ = true;
    interrupted_ = true;
    if (jsonLines_ && signal != SIGPIPE) {
        // Photos further down the list may be finished while one before them was never begun:
        // each photo that was worked on gets its line, still in list order.
        for (std::size_t i = done_; i < files_.size(); ++i) {
            if (files_[i].outcome != Outcome::Pending) {
                printLine(stdout, jsonLine(files_[i]));
            }
        }
    }
    printProgress(true);
    if (signal != SIGPIPE) {
        printSummary();
        if (overview_) {
            reportOverviewStopped();
        }
    }
    QCoreApplication::exit(kInterruptedBase + signal);
}

void BatchOwner::printSummary() const {
    printLine(jsonLines_ ? stderr : stdout, summary());
}

std::string BatchOwner::summary() const {
    const OutcomeCounts counts = countOutcomes(files_);
    std::string text =
        std::string(interrupted_ ? "Abgebrochen: " : "Fertig: ") +
        countText(counts.written, "KML-Datei geschrieben", "KML-Dateien geschrieben") + ", " +
        countText(counts.noGeoData, "Foto ohne Geodaten", "Fotos ohne Geodaten") + ", " +
        countText(counts.failed, "Fehler", "Fehler");
    if (interrupted_) {
        text +=
            ", " + countText(counts.pending, "Foto nicht verarbeitet", "Fotos nicht verarbeitet");
    }
    return text + ".";
}

BatchOwner::ExitStatus BatchOwner::exitStatus() const {
    for (const ProcessedFile& record : files_) {
        if (record.outcome == Outcome::Failed) {
            return kSomeFailed;
        }
    }
    return kAllDone;
}

}  // namespace fotokml
