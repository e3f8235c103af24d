/*
 * Builds the German text that a file failure shows to the user. A caller passes a step, the path
 * and a reason, which systemErrorText can supply from an errno value. The three are joined before
 * the base class is constructed, so the exception holds its finished text from the start and keeps
 * the reason a second time by itself. Nothing here reads errno, so the caller has to save it
 * before another call changes it.
 */
#include "conversion/files/file_error.h"

#include <cerrno>
#include <cstring>

#include "conversion/utf8.h"

namespace fotokml {

namespace {

std::string composeWhat(std::string_view what, std::string_view path, std::string_view reason) {
    std::string text(what);
    std::string shown = printableText(path);
    // The search runs once, before the path goes in, so a path that itself contains %1 stays as it
    // is. A step without %1 yields a text without the path.
    const auto placeholder = text.find("%1");
    if (placeholder != std::string::npos) {
        text.replace(placeholder, 2, "„" + shown + "“");
    }
    text += ": ";
    text += reason;
    return text;
}

}  // namespace

FileError::FileError(std::string_view what, std::string_view path, std::string_view reason)
    : std::runtime_error(composeWhat(what, path, reason)), reason_(reason) {}

std::string systemErrorText(int error) {
    switch (error) {
        case ENOENT:
            return "Datei oder Verzeichnis nicht gefunden";
        case EACCES:
        case EPERM:
            return "Zugriff verweigert";
        case ENOSPC:
            return "Kein Speicherplatz mehr auf dem Gerät";
        case EDQUOT:
            return "Speicherplatz-Kontingent überschritten";
        case EFBIG:
            return "Datei zu groß";
        case EROFS:
            return "Schreibgeschütztes Dateisystem";
        case EISDIR:
            return "Ist ein Verzeichnis";
        case ENOTDIR:
            return "Ist kein Verzeichnis";
        case ELOOP:
            return "Zu viele Ebenen symbolischer Verknüpfungen";
        case ENAMETOOLONG:
            return "Dateiname zu lang";
        case EIO:
            return "Ein-/Ausgabefehler";
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case ENXIO:
            return "Kein solches Gerät oder keine solche Adresse";
        case EBUSY:
            return "Gerät oder Ressource belegt";
        case ETXTBSY:
            return "Datei wird gerade verwendet";
        case ENOMEM:
            return "Nicht genügend Hauptspeicher verfügbar";
        case EINVAL:
            return "Ungültiges Argument";
        case ESTALE:
            return "Veraltete Dateizugriffsnummer (NFS)";
        default:
            // The number keeps an error without its own wording identifiable. strerror may reuse
            // its buffer, so its text is copied into a string at once.
            return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
    }
}

}  // namespace fotokml
