#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "conversion/processed_file.h"

namespace fotokml {

// The order in which the result list shows the photo list: the positions of the records without
// success first, then those of the successful ones, each group in listing order. The list itself
// is left as it is, since the run relies on every record keeping its position.
//
// 32-bit positions keep the copy at half the size of pointers for the 100,000-photo folders the
// list must stay smooth with.
std::vector<std::uint32_t> displayOrder(const std::vector<ProcessedFile>& files);

// The text of a record's line: "<file name> <message>" for a success, "<message> <full path>"
// otherwise. Paths are shown through printableText, so no control character or broken UTF-8 of a
// file name reaches the screen.
QString displayLine(const ProcessedFile& file);

}  // namespace fotokml
