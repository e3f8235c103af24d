#include "batch/interrupt_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace fotokml {

namespace {

int signalPipe[2] = {-1, -1};

constexpr int kSignals[InterruptSignals::kSignalCount] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void writeSignalToPipe(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full pipe already holds a wake-up.
    (void)::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

InterruptSignals::InterruptSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
    if (::pipe(signalPipe) != 0) {
        return;
    }
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            onSignal_(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal that the command was started to ignore stays ignored: nohup's SIGHUP, a
        // background job's SIGINT. Not SIGPIPE: a closed output must end the run at once.
        struct sigaction& before = before_[i];
        if (::sigaction(kSignals[i], nullptr, &before) == 0 &&
            (before.sa_handler != SIG_IGN || kSignals[i] == SIGPIPE)) {
            installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
}

InterruptSignals::~InterruptSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed_[i]) {
            ::sigaction(kSignals[i], &before_[i], nullptr);
        }
    }
    notifier_.reset();
    for (int& fd : signalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

}  // namespace fotokml
