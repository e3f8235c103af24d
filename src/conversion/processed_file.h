#pragma once

#include <QString>
#include <string>

namespace fotokml {

// Status texts of a photo's record.
inline const QString kStatusPending = QStringLiteral("Keine Geodaten enthalten");
inline const QString kStatusSuccess = QStringLiteral("Erfolgreich verarbeitet");
inline const QString kStatusNoGeoData = QStringLiteral("Datei enthält keine Geodaten");
inline const QString kStatusFailurePrefix = QStringLiteral("Fehler beim Verarbeiten: ");

// One photo of a run. `file` is the photo's path as the file system names it (UTF-8 on macOS, any
// bytes on Linux); it never changes. `success` is true exactly when `message` is kStatusSuccess.
struct ProcessedFile {
    std::string file;
    bool success = false;
    QString message = kStatusPending;
};

}  // namespace fotokml
