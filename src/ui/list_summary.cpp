#include "ui/list_summary.h"

#include <QLocale>
#include <QStringList>

namespace fotokml {

QString listSummary(const std::vector<ProcessedFile>& files) {
    if (files.empty()) {
        return {};
    }
    const OutcomeCounts counts = countOutcomes(files);
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto count = [&german](std::size_t n, const char* one, const char* many) {
        return german.toString(static_cast<qulonglong>(n)) + QLatin1Char(' ') +
               QString::fromUtf8(n == 1 ? one : many);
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
