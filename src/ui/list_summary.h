#pragma once

#include <QString>
#include <vector>

#include "conversion/processed_file.h"

namespace fotokml {

// One line over the photo list, counted from the records' outcomes: "20.000 Fotos · 1.234
// KML-Dateien geschrieben · 30 ohne Geodaten · 4 Fehler · 18.732 offen", German numbers, in the
// words of the batch command's summary. The empty text for an empty list.
QString listSummary(const std::vector<ProcessedFile>& files);

}  // namespace fotokml
