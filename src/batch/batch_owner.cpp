#include "batch_owner.h"

#include <QCoreApplication>
#include <cstdio>

#include "conversion_run.h"

namespace fotokml {

BatchOwner::BatchOwner(std::string folder, bool includeSubfolders, bool showProgress)
    : folder_(std::move(folder)),
      includeSubfolders_(includeSubfolders),
      showProgress_(showProgress) {}

bool BatchOwner::start() {
    const std::optional<std::string> message = checkFolderAndStartRun(*this);
    if (message) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return false;
    }
    counting_ = true;
    return true;
}

void BatchOwner::requestRedraw() {
    // The redraw request of the start itself comes before any outcome.
    if (!counting_) {
        return;
    }
    ++done_;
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
    std::fprintf(stderr, "\r%zu/%zu", done_, files_.size());
    if (final) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

void BatchOwner::runEnded() {
    printProgress(true);
    const std::string text = summary();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    QCoreApplication::exit(exitStatus());
}

std::string BatchOwner::summary() const {
    std::size_t written = 0;
    std::size_t noGeoData = 0;
    std::size_t failed = 0;
    for (const ProcessedFile& record : files_) {
        switch (record.outcome) {
            case Outcome::Written:
                ++written;
                break;
            case Outcome::NoGeoData:
                ++noGeoData;
                break;
            case Outcome::Failed:
                ++failed;
                break;
            case Outcome::Pending:
                break;
        }
    }
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return "Fertig: " + count(written, "KML-Datei geschrieben", "KML-Dateien geschrieben") + ", " +
           count(noGeoData, "Foto ohne Geodaten", "Fotos ohne Geodaten") + ", " +
           count(failed, "Fehler", "Fehler") + ".";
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
