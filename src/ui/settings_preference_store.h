#pragma once

#include "ui/preference_store.h"

namespace fotokml {

// The preference store over QSettings in the platform's native format, under the application's
// organization and name: a property list in ~/Library/Preferences on macOS, an INI file in
// ~/.config on Linux. Every access opens the store anew, so that a write that failed leaves no
// value behind in memory either.
class SettingsPreferenceStore : public PreferenceStore {
  public:
    // Opens the store once to see that it can be read; throws PreferenceStoreError when not.
    SettingsPreferenceStore();

    std::optional<QString> readText(const QString& key) override;
    void writeText(const QString& key, const QString& text) override;
};

}  // namespace fotokml
