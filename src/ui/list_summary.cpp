#include "ui/list_summary.h"

#include <QLocale>
#include <QStringList>

namespace fotokml {

QString listSummary(const std::vector<ProcessedFile>& files) {
    if (files.empty()) {
        return {};
    }
    std::size_t written = 0;
    std::size_t noGeoData = 0;
    std::size_t failed = 0;
    std::size_t pending = 0;
    for (const ProcessedFile& file : files) {
        switch (file.outcome) {
            case Outcome::Written:
                ++written;
                break;
            case Outcome::NoGeoData:
                ++noGeoData;
                break;
            case Outcome::Failed:
                ++failed;
                break;
            case Outcome::Pending:
                ++pending;
                break;
        }
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto count = [&german](std::size_t n, const char* one, const char* many) {
        return german.toString(static_cast<qulonglong>(n)) + QLatin1Char(' ') +
               QString::fromUtf8(n == 1 ? one : many);
    };
    return QStringList{
        count(files.size(), "Foto", "Fotos"),
        count(written, "KML-Datei geschrieben", "KML-Dateien geschrieben"),
        count(noGeoData, "ohne Geodaten", "ohne Geodaten"),
        count(failed, "Fehler", "Fehler"),
        count(pending, "offen", "offen"),
    }
        .join(QStringLiteral(" · "));
}

}  // namespace fotokml
