#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"

namespace fotokml::testing {

// What a run of the batch command left: its exit status and both outputs.
struct BatchResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the batch command `program` with `arguments` (already quoted for the shell), standard
// error redirected to a file.
inline BatchResult runBatchCommand(const std::string& program, const std::string& arguments) {
    TempDir scratch;
    const std::string errPath = (scratch.path() / "stderr").string();
    const std::string command = "'" + program + "' " + arguments + " 2>'" + errPath + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return {WEXITSTATUS(status), out, readFile(errPath)};
}

}  // namespace fotokml::testing
