#pragma once

#include <optional>
#include <string>

#include "conversion/overview/overview_module.h"

namespace fotokml {

// Loads the overview module once an overview is asked for: from the program's own folder (a
// build tree, a macOS bundle), else from the folder it was installed to (lib/fotokml beside the
// program's bin, under whatever prefix). It stays loaded until
// the process ends. Gives its entry point, or nothing and the German reason in `error`.
std::optional<OverviewEntry> loadOverviewModule(std::string& error);

}  // namespace fotokml
