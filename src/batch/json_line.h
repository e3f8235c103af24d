#pragma once

#include <string>

#include "conversion/processed_file.h"

namespace fotokml {

// One photo's outcome as a JSON object on one line (JSON Lines, RFC 8259), for scripts:
// {"path":…,"outcome":"written"|"noGeoData"|"failed","kmlPath":…,"latitude":…,"longitude":…,
// "placemarkName":…} for a written photo, {"path":…,"outcome":"failed","reason":…} for a failed
// one. Texts are UTF-8; bytes of a path that are no valid UTF-8 become U+FFFD.
std::string jsonLine(const ProcessedFile& record);

}  // namespace fotokml
