#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace fotokml::testing {

// Sends what the program prints on standard output to a temporary file while it lives, so that a
// test can check the console lines.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        if (file_ == nullptr || saved_ < 0) {
            throw std::runtime_error("cannot capture standard output");
        }
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }

    // Everything printed so far; ends the capture.
    std::string text() {
        restore();
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            out.append(buffer, n);
        }
        return out;
    }

    // The lines printed so far, without their line feeds; ends the capture.
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        const std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t end = all.find('\n', start);
            result.push_back(all.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return result;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace fotokml::testing
