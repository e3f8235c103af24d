#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fotokml {

// Status texts of a photo's record. The text of a photo not processed yet is fixed on purpose,
// though it says what the photo has not yet been found to lack: records that a run has not reached
// look like photos without a position, as they always have.
inline const QString kStatusPending = QStringLiteral("Keine Geodaten enthalten");
inline const QString kStatusSuccess = QStringLiteral("Erfolgreich verarbeitet");
inline const QString kStatusNoGeoData = QStringLiteral("Datei enthält keine Geodaten");
inline const QString kStatusFailurePrefix = QStringLiteral("Fehler beim Verarbeiten: ");

// Reasons of a failed photo that no file call or Exif reading gives.
inline constexpr const char* kOutOfMemoryReason = "Nicht genügend Hauptspeicher verfügbar";
inline constexpr const char* kUnknownFailureReason = "Unbekannter Fehler";

// What became of a photo in its run: not processed yet, its KML file written, no usable position,
// or a failure.
enum class Outcome { Pending, Written, NoGeoData, Failed };

// What a written KML file holds of its photo: the position and the placemark's name (the date
// text).
struct Placemark {
    double latitude = 0.0;
    double longitude = 0.0;
    std::string name;
};

// How many records of a list have each outcome.
struct OutcomeCounts {
    std::size_t written = 0;
    std::size_t noGeoData = 0;
    std::size_t failed = 0;
    std::size_t pending = 0;
};

// One photo of a run. `file` is the photo's path as the file system names it (UTF-8 on macOS, any
// bytes on Linux); it never changes. `success` is true exactly when `message` is kStatusSuccess;
// `outcome` says the same as the two as data, a written photo keeps its placemark and a failed one
// its reason. setOutcome sets them all together.
struct ProcessedFile {
    ProcessedFile() = default;
    // A photo in its initial state.
    ProcessedFile(std::string path) : file(std::move(path)) {}

    std::string file;
    bool success = false;
    QString message = kStatusPending;
    Outcome outcome = Outcome::Pending;
    std::optional<Placemark> placemark;
    std::string failureReason;
};

// Gives `record` its outcome: `placemark` for a written photo, `failureReason` (German) for a
// failed one; the status text follows from them ("Fehler beim Verarbeiten: " and the reason for a
// failure).
void setOutcome(ProcessedFile& record, Outcome outcome, std::optional<Placemark> placemark = {},
                std::string failureReason = {});

// The console line of a failed photo: "Fehler beim Verarbeiten von <path>: <reason>", the path
// made printable.
std::string failureLine(const ProcessedFile& record);

OutcomeCounts countOutcomes(const std::vector<ProcessedFile>& files);

// A count with its noun in German: "1 Foto", "3 Fotos"; with `grouped`, thousands are set apart
// by dots ("100.000 Fotos").
std::string countText(std::size_t n, const char* one, const char* many, bool grouped = false);

}  // namespace fotokml
