#pragma once

#include <memory>

#include "ui/file_opener.h"
#include "ui/folder_chooser.h"
#include "ui/preference_store.h"
#include "ui/save_file_chooser.h"

namespace fotokml {

// The platform services that the home screen needs. A service that failed to become ready is
// missing (null); the features that need it then do nothing when they are used.
struct PlatformServices {
    std::unique_ptr<FolderChooser> folderChooser;
    std::unique_ptr<PreferenceStore> preferenceStore;
    std::unique_ptr<SaveFileChooser> saveFileChooser;
    std::unique_ptr<FileOpener> fileOpener;
};

// Makes the platform services ready, the folder chooser first and then the preference store, each
// in its own guard: a service that fails is reported in one line on standard output, naming it and
// the failure, and the start goes on without it. The save dialog and the file opener only hold
// the way to the system's own and cannot fail. Call it before the QApplication exists, after
// MyApp::setNames.
PlatformServices makeServicesReady();

}  // namespace fotokml
