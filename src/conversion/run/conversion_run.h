#pragma once

#include "conversion/run/run_owner.h"

namespace fotokml {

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
