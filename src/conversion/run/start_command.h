#pragma once

#include <optional>
#include <string>

#include "conversion/run/run_owner.h"

namespace fotokml {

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

// Empties the owner's photo list, refills it from the listing of the owner's folder (with its
// subfolders when the owner asks for them), starts processImages without waiting for it and
// requests one redraw. A run that is still going on is stopped first: it begins no further photo
// and its pending outcomes are dropped. Throws the listing's FileError unchanged; the list then
// stays empty and no run starts.
void startRun(RunOwner& owner);

// The run over the owner's photo list, in list order (see RunHandle): each photo is reached
// through its folder, opened by the path its record holds.
void processImages(RunOwner& owner);

}  // namespace fotokml
