/*
 * Builds the set of platform services in a fixed order, so that a folder chooser or preference
 * store that throws while being constructed costs only itself. makeReady runs a factory and turns
 * an exception into a console line and a null pointer, which goes into PlatformServices like a
 * working service.
 */
#include "ui/startup.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "conversion/console.h"
#include "conversion/processed_file.h"
#include "ui/desktop_file_opener.h"
#include "ui/file_dialog_folder_chooser.h"
#include "ui/file_dialog_save_file_chooser.h"
#include "ui/settings_preference_store.h"

namespace fotokml {

namespace {

template <typename Service>
std::unique_ptr<Service> makeReady(const char* service,
                                   const std::function<std::unique_ptr<Service>()>& make) {
    // Copied out of the handler because the exception's text may go with the exception; both
    // handlers then share one message.
    std::string failure;
    try {
        return make();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = kUnknownFailureReason;
    }
    printConsoleLine(std::string("Der Dienst „") + service +
                     "“ konnte nicht bereitgestellt werden: " + failure +
                     ". Das Programm funktioniert möglicherweise nicht wie erwartet, bis der "
                     "Fehler behoben ist.");
    return nullptr;
}

}  // namespace

PlatformServices makeServicesReady() {
    PlatformServices services;
    // The interface is named explicitly since a template argument cannot be deduced from a lambda.
    services.folderChooser = makeReady<FolderChooser>(
        "Ordnerauswahl", [] { return std::make_unique<FileDialogFolderChooser>(); });
    // The constructor opens the settings, so an unreadable file shows here and not at the first
    // read.
    services.preferenceStore = makeReady<PreferenceStore>(
        "Einstellungsspeicher", [] { return std::make_unique<SettingsPreferenceStore>(); });
    services.saveFileChooser = std::make_unique<FileDialogSaveFileChooser>();
    services.fileOpener = std::make_unique<DesktopFileOpener>();
    return services;
}

}  // namespace fotokml
