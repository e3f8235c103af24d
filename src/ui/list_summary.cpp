/*
 * Builds the summary line by counting the records' outcomes once and joining the worded counts in
 * a fixed order.
 */
#include "ui/list_summary.h"

#include <QStringList>

namespace fotokml {

QString listSummary(const std::vector<ProcessedFile>& files) {
    if (files.empty()) {
        return {};
    }
    const OutcomeCounts counts = countOutcomes(files);
    // Passes both word forms on, so that countText can match the noun to the number.
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return QString::fromStdString(countText(n, one, many, true));
    };
    return QStringList{
        count(files.size(), "Foto", "Fotos"),
        count(counts.written, "KML-Datei geschrieben", "KML-Dateien geschrieben"),
        count(counts.noGeoData, "ohne Geodaten", "ohne Geodaten"),
        count(counts.failed, "Fehler", "Fehler"),
        count(counts.pending, "offen", "offen"),
    }
        .join(QStringLiteral(" · "));
}

}  // namespace fotokml
