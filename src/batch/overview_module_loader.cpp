/*
 * Tries two paths built from the program's own folder and gives the entry point from the first
 * module that both loads and has the expected symbol.
 */
#include "batch/overview_module_loader.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>

namespace fotokml {

std::optional<OverviewEntry> loadOverviewModule(std::string& error) {
    const std::string programFolder =
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    const std::string beside = programFolder + '/' + kOverviewModuleFile;
    const std::string installed =
        programFolder + '/' + FOTOKML_MODULE_DIR + '/' + kOverviewModuleFile;
    std::string reasons;
    for (const std::string& path : {beside, installed}) {
        // RTLD_NOW makes unresolved functions fail here, where the next path can still be tried,
        // instead of at a later call.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            reasons = reason != nullptr ? reason : path;
            continue;
        }
        if (void* entry = ::dlsym(module, kOverviewEntryName)) {
            return reinterpret_cast<OverviewEntry>(entry);
        }
        ::dlclose(module);
        // Replaces the first path's reason, so the error text tells only why the last attempt
        // failed.
        reasons = path + ": " + kOverviewEntryName;
    }
    error = "Das Übersichtsmodul kann nicht geladen werden (" + reasons + ")";
    return std::nullopt;
}

}  // namespace fotokml
