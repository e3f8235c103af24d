#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fotokml::testing {

// A child process once started: its end waited for within a bound, and the child killed and
// reaped when the object goes, so that no test leaves a process behind. The ways of starting one
// set `pid_`.
class StartedChild {
  public:
    StartedChild() = default;
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;
    ~StartedChild() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return started() && !status_; }
    void signal(int number) const {
        if (running()) {
            ::kill(pid_, number);
        }
    }

    // The raw wait status once the process has ended, waiting up to `timeout` for it; nothing
    // while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                status_ = status;
            } else if (ended < 0 && errno != EINTR) {
                return std::nullopt;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return status_;
    }

  protected:
    // Starts `arguments` (the program first, looked up in PATH) with the file actions `actions`.
    void spawn(const std::vector<std::string>& arguments,
               const posix_spawn_file_actions_t& actions) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;

  private:
    std::optional<int> status_;
};

// A program run as a child process, its standard output and error in files. Killed and reaped
// when the object goes, so that no test leaves a process behind.
class ChildProcess : public StartedChild {
  public:
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                 const std::filesystem::path& errors) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        spawn(arguments, actions);
        posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace fotokml::testing
