/*
 * Writes whole lines to a C stream and flushes each one. The console stream is an atomic pointer,
 * so it can be switched while another thread prints; null stands for standard output.
 */
#include "conversion/console.h"

#include <atomic>
#include <string>

namespace fotokml {

namespace {

std::atomic<std::FILE*> consoleStream{nullptr};

}  // namespace

bool printConsoleLine(std::string_view line) {
    // One line, whatever the text holds.
    std::string flat(line);
    for (char& c : flat) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::FILE* stream = consoleStream.load();
    return printLine(stream == nullptr ? stdout : stream, flat);
}

bool printLine(std::FILE* stream, std::string_view line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size() &&
                         std::fputc('\n', stream) != EOF;
    // The flush comes first in the condition so that it runs even after a failed write.
    return std::fflush(stream) == 0 && written;
}

void setConsoleStream(std::FILE* stream) {
    consoleStream.store(stream);
}

}  // namespace fotokml
