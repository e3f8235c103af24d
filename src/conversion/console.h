#pragma once

#include <cstdio>
#include <string_view>

namespace fotokml {

// Prints one line of text (line breaks in it become spaces) on the program's console (standard
// output unless redirected with setConsoleStream) and flushes it, so that lines appear as they
// happen. Gives false when the line could not be written (a closed pipe, a full disk).
bool printConsoleLine(std::string_view line);

// Where printConsoleLine writes from now on; standard output by default.
void setConsoleStream(std::FILE* stream);

// Prints one line on `stream` and flushes it; false when it could not be written.
bool printLine(std::FILE* stream, std::string_view line);

}  // namespace fotokml
