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

}  // namespace fotokml
