#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "conversion/run/conversion_run.h"
#include "conversion/run/run_owner.h"

namespace fotokml::testing {

// A run owner for tests: a plain photo list, counters of what the run asked for, and a way to
// wait on the event loop until the run has ended.
class TestOwner : public RunOwner {
  public:
    explicit TestOwner(std::string folder = {}, bool subfolders = false)
        : folder(std::move(folder)), subfolders(subfolders) {}

    std::string selectedDirectory() const override { return folder; }
    bool includeSubdirectories() const override { return subfolders; }
    void requestRedraw() override {
        ++redraws;
        if (onRedraw) {
            onRedraw();
        }
    }
    void runEnded() override { ++ended; }
    ConversionRun& conversion() override { return run; }

    // The run stops before the redraw callback goes (and with it what the callback keeps, such as
    // the opener of a held file), and the queue then finishes the photos in hand.
    ~TestOwner() override {
        run.stop();
        onRedraw = nullptr;
    }

    // Runs the event loop until the run has ended or `timeoutMs` has passed.
    bool waitForEnd(int timeoutMs = 30'000) {
        QElapsedTimer timer;
        timer.start();
        while (ended == 0 && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ended > 0;
    }

    ConversionRun run{*this};
    std::vector<ProcessedFile>& list = run.files();
    RunQueue& worker = run.queue();
    std::string folder;
    bool subfolders;
    int redraws = 0;
    int ended = 0;
    std::function<void()> onRedraw;
};

}  // namespace fotokml::testing
