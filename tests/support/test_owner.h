#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/run/file_worker.h"
#include "conversion/run/run_handle.h"
#include "conversion/run/run_owner.h"

namespace fotokml::testing {

// A run owner for tests: a plain photo list, counters of what the run asked for, and a way to
// wait on the event loop until the run has ended.
class TestOwner : public RunOwner {
  public:
    explicit TestOwner(std::string folder = {}, bool subfolders = false)
        : ownWorker(std::make_unique<FileWorker>()),
          worker(*ownWorker),
          folder(std::move(folder)),
          subfolders(subfolders) {}
    // An owner whose runs go to `sharedWorker`, which outlives it.
    TestOwner(std::string folder, bool subfolders, FileWorker& sharedWorker)
        : worker(sharedWorker), folder(std::move(folder)), subfolders(subfolders) {}

    std::vector<ProcessedFile>& files() override { return list; }
    std::string selectedDirectory() const override { return folder; }
    bool includeSubdirectories() const override { return subfolders; }
    void requestRedraw() override {
        ++redraws;
        if (onRedraw) {
            onRedraw();
        }
    }
    void runEnded() override { ++ended; }
    RunHandle& run() override { return handle; }

    // Runs the event loop until the run has ended or `timeoutMs` has passed.
    bool waitForEnd(int timeoutMs = 30'000) {
        QElapsedTimer timer;
        timer.start();
        while (ended == 0 && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return ended > 0;
    }

    // Declared before the list and the handle, so that it goes last.
    std::unique_ptr<FileWorker> ownWorker;
    FileWorker& worker;
    std::vector<ProcessedFile> list;
    std::string folder;
    bool subfolders;
    int redraws = 0;
    int ended = 0;
    std::function<void()> onRedraw;
    // Declared after the list: the run stops before the list goes.
    RunHandle handle{*this, worker};
};

}  // namespace fotokml::testing
