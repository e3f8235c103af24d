#pragma once

#include <optional>
#include <string>

#include "run_owner.h"

namespace fotokml {

// Empties the owner's photo list, refills it from listFilesRecursively with the owner's folder and
// subfolder flag, starts processImages without waiting for it and requests one redraw. A run that
// is still going on is stopped first: it begins no further photo and its pending outcomes are
// dropped. Throws the listing's FileError unchanged; the list then stays empty and no run starts.
void startRun(RunOwner& owner);

// The run over the owner's photo list, in list order, one photo after another: the file work
// (Exif reading, KML writing) is done on the file worker, and each outcome is set on the owner's
// thread with both fields together, followed by one redraw request. A failed photo first prints
// "Fehler beim Verarbeiten von <path>: <reason>" on standard output.
void processImages(RunOwner& owner);

// Messages of the folder checks before a run.
inline constexpr const char* kMessageNoFolder = "Bitte wählen Sie zuerst ein Verzeichnis aus.";
inline constexpr const char* kMessageFolderMissing = "Das ausgewählte Verzeichnis existiert nicht.";
inline constexpr const char* kMessageNotAFolder = "Der ausgewählte Pfad ist kein Verzeichnis.";
inline constexpr const char* kMessageNoAccess =
    "Auf das ausgewählte Verzeichnis kann nicht zugegriffen werden.";

// The Start command without its dialog: checks the owner's folder (empty, missing, not a folder,
// not accessible; symbolic links followed) and starts the run. Gives the message to show when the
// folder is unusable or its listing fails, or nothing when the run has started.
std::optional<std::string> checkFolderAndStartRun(RunOwner& owner);

}  // namespace fotokml
