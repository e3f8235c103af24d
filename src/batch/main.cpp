/*
 * Turns the command line into one BatchOwner run and returns its exit status. Arguments are read
 * left to right into local flags, and a wrong call returns kFolderUnusable before any Qt object
 * exists. The folder is then made absolute, and resolved if it contains "..", before the owner and
 * the overview request both receive it. From there the order of construction matters: environment
 * variable, application, owner, signal handling, then start and event loop.
 */
#include <unistd.h>
#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "batch/batch_owner.h"
#include "batch/interrupt_signals.h"
#include "project_info.h"

namespace {

constexpr const char* kUsage =
    "Aufruf: fotokml-batch [--recursive] [--json] [--] VERZEICHNIS\n"
    "        fotokml-batch [--recursive] [--json] --overview DATEI.kmz [--track] [--]\n"
    "                      VERZEICHNIS\n"
    "\n"
    "Schreibt für jedes Foto (.jpg, .jpeg) im VERZEICHNIS, dessen Exif-Daten eine GPS-Position\n"
    "enthalten, eine KML-Datei mit dem Namen des Fotos neben das Foto.\n"
    "\n"
    "  -r, --recursive   auch alle Unterverzeichnisse durchsuchen\n"
    "      --json        je Foto ein JSON-Objekt in einer Zeile auf die Standardausgabe\n"
    "                    schreiben (JSON Lines: path, outcome, kmlPath, latitude, longitude,\n"
    "                    placemarkName, reason); Fehlerzeilen und Zusammenfassung gehen dann\n"
    "                    auf die Standardfehlerausgabe\n"
    "      --overview DATEI.kmz\n"
    "                    nach dem Lauf eine Übersicht schreiben: ein KMZ-Archiv mit einer\n"
    "                    Platzmarke je geschriebener KML-Datei, nach Aufnahmezeit geordnet,\n"
    "                    mit Vorschaubild, Aufnahmezeit und Verweis auf das Foto\n"
    "      --track       in der Übersicht die Fotos in zeitlicher Folge zu einem Reiseweg\n"
    "                    verbinden (nur mit --overview)\n"
    "  -h, --help        diese Hilfe zeigen\n"
    "      --version     die Versionsnummer zeigen\n"
    "  --                beendet die Optionen: was folgt, ist das VERZEICHNIS, auch wenn es\n"
    "                    mit \"-\" beginnt (ein einzelnes \"-\" ist immer ein Verzeichnisname)\n"
    "\n"
    "Fehler einzelner Fotos erscheinen als Zeilen auf der Standardausgabe, am Ende eine\n"
    "Zusammenfassung. Exit-Status: 0, wenn jedes Foto geschrieben wurde oder keine Geodaten\n"
    "hat; 1, wenn ein Foto nicht verarbeitet werden konnte oder die Übersicht nicht\n"
    "geschrieben werden konnte (\"Übersicht nicht geschrieben: …\" mit dem Grund auf der\n"
    "Standardfehlerausgabe); 2, wenn das Verzeichnis nicht benutzbar ist oder der Aufruf\n"
    "falsch ist. SIGINT, SIGTERM und SIGHUP beenden den Lauf nach den Fotos in Arbeit mit\n"
    "einer Zusammenfassung (\"Abgebrochen: …\") und dem Exit-Status 130, 143 bzw. 129; jede\n"
    "KML-Datei ist dann ganz geschrieben oder unverändert, und eine Übersicht wird nicht\n"
    "geschrieben (\"Übersicht nicht geschrieben: Abgebrochen\").\n";

}  // namespace

int main(int argc, char* argv[]) {
    // A write beyond the file-size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    bool recursive = false;
    bool jsonLines = false;
    bool track = false;
    std::optional<std::string> overviewPath;
    bool optionsEnded = false;
    std::string folder;
    // Kept apart from the text because an empty argument also counts as a given folder: with ""
    // the folder stays empty but haveFolder is true, so the usage text is not shown for it.
    bool haveFolder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" has size 1 and so falls through to the folder branch. After "--" nothing is
        // an option any more, so "-- -r" names a folder called "-r".
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.starts_with('-');
        if (isOption && argument == "--") {
            optionsEnded = true;
        } else if (isOption && (argument == "-h" || argument == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (isOption && argument == "--version") {
            std::printf("fotokml-batch %s\n", fotokml::kProjectVersion);
            return 0;
        } else if (isOption && (argument == "-r" || argument == "--recursive")) {
            recursive = true;
        } else if (isOption && argument == "--json") {
            jsonLines = true;
        } else if (isOption && argument == "--track") {
            track = true;
        } else if (isOption && argument.starts_with("--overview=") &&
                   argument.size() > std::strlen("--overview=")) {
            overviewPath = argument.substr(std::strlen("--overview="));
        } else if (isOption && argument == "--overview") {
            // The next argument is taken as the file name whatever it looks like: "--overview
            // --track photos" writes to a file named "--track" and leaves track false. Only a
            // missing or empty name is refused. When the option is repeated, the last name wins.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "fotokml-batch: --overview braucht einen Dateinamen\n\n%s",
                             kUsage);
                return fotokml::BatchOwner::kFolderUnusable;
            }
            overviewPath = argv[++i];
        } else if (isOption || haveFolder) {
            std::fprintf(stderr, "fotokml-batch: unbekanntes Argument „%s“\n\n%s", argv[i], kUsage);
            return fotokml::BatchOwner::kFolderUnusable;
        } else {
            folder = argument;
            haveFolder = true;
        }
    }
    if (!haveFolder) {
        std::fputs(kUsage, stderr);
        return fotokml::BatchOwner::kFolderUnusable;
    }
    // Checked only after the loop, because --track may stand before --overview.
    if (track && !overviewPath) {
        std::fprintf(stderr, "fotokml-batch: --track gilt nur zusammen mit --overview\n\n%s",
                     kUsage);
        return fotokml::BatchOwner::kFolderUnusable;
    }
    // The KML files link to the photos by absolute file URIs.
    if (!folder.empty() && !folder.starts_with('/')) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
        // On failure the text stays as given, and the owner's start deals with it.
        if (!error) {
            folder = absolute.string();
        }
    }
    // A URI drops "x/.." by its text, which names another folder when x is a symbolic link: such a
    // path is resolved here, once.
    const std::filesystem::path given(folder);
    // Compares whole path components, so a folder named "a..b" does not match. With /data/link
    // pointing to /mnt/photos, "/data/link/../x" resolves to /mnt/x, whereas shortening the text
    // would give /data/x. Canonical resolves the other symbolic links in such a path too, and
    // fails if the path does not exist.
    if (std::find(given.begin(), given.end(), "..") != given.end()) {
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(given, error);
        if (!error) {
            folder = real.string();
        }
    }

    // The command's event loop needs no GLib main context: Qt's own is quicker to set up.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        // Must be set before the application object is constructed, since Qt chooses its event
        // dispatcher there. A value the user has set is left alone.
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    std::optional<fotokml::OverviewRequest> overview;
    if (overviewPath) {
        // Takes the folder after both path steps, so that it matches the one the owner gets.
        overview = fotokml::OverviewRequest{*overviewPath, folder, track};
    }
    fotokml::BatchOwner owner(folder, recursive, ::isatty(STDERR_FILENO) == 1, jsonLines,
                              std::move(overview));
    // Declared after the owner because the callback holds a reference to it: destruction runs in
    // reverse, so the handlers are gone before the owner is. It also needs the application object,
    // as it watches its pipe through a socket notifier.
    const fotokml::InterruptSignals interruptSignals(
        [&owner](int signal) { owner.interrupt(signal); });
    // The handlers are already in place here, so a signal that arrives during the start waits in
    // the pipe until the event loop reads it.
    if (!owner.start()) {
        return fotokml::BatchOwner::kFolderUnusable;
    }
    return QCoreApplication::exec();
}
