#pragma once

#include <signal.h>

#include <QSocketNotifier>
#include <array>
#include <functional>
#include <memory>

namespace fotokml {

// Turns SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE into a call on the event loop's
// thread: the handler only writes the signal's number into a pipe, which the event loop watches.
// SIGPIPE is taken so that a closed standard output ends the command in order instead of killing it
// in the middle of a write; the write itself then fails with EPIPE. A signal other than SIGPIPE
// that the command was started to ignore (nohup) stays ignored.
class InterruptSignals {
  public:
    explicit InterruptSignals(std::function<void(int signal)> onSignal);
    ~InterruptSignals();

    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    static constexpr std::size_t kSignalCount = 4;

  private:
    std::function<void(int)> onSignal_;
    std::array<struct sigaction, kSignalCount> before_{};
    std::array<bool, kSignalCount> installed_{};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace fotokml
