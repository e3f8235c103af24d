/*
 * Keeps text settings in QSettings and turns its silent error status into exceptions. Each read or
 * write starts in open(), which checks the status once the file has been read, and writeText
 * checks it again after sync. The default QSettings constructor needs the application's
 * organization and name to be set beforehand.
 */
#include "ui/settings_preference_store.h"

#include <QFile>
#include <QSettings>
#include <memory>

#include "conversion/utf8.h"

namespace fotokml {

namespace {

// Throws when `settings` could not be read (on opening) or written (after sync).
void checkStatus(const QSettings& settings, const char* step) {
    const char* reason = nullptr;
    switch (settings.status()) {
        case QSettings::NoError:
            return;
        case QSettings::AccessError:
            reason = "Zugriffsfehler";
            break;
        case QSettings::FormatError:
            reason = "ungültiges Format";
            break;
    }
    // `step` is the participle that ends the German sentence: "gelesen" on opening, "geschrieben"
    // after a write.
    throw PreferenceStoreError("Einstellungen „" +
                               printableText(QFile::encodeName(settings.fileName()).toStdString()) +
                               "“ können nicht " + step + " werden: " + reason);
}

std::unique_ptr<QSettings> open() {
    auto settings = std::make_unique<QSettings>();
    checkStatus(*settings, "gelesen");
    return settings;
}

}  // namespace

SettingsPreferenceStore::SettingsPreferenceStore() {
    open();
}

std::optional<QString> SettingsPreferenceStore::readText(const QString& key) {
    const QVariant value = open()->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // toString would quietly convert other types. A hand-edited INI entry a,b, for one, comes back
    // as a string list and is refused here.
    if (value.typeId() != QMetaType::QString) {
        throw PreferenceStoreError("Einstellung „" + key.toStdString() + "“ ist kein Text");
    }
    return value.toString();
}

void SettingsPreferenceStore::writeText(const QString& key, const QString& text) {
    const std::unique_ptr<QSettings> settings = open();
    settings->setValue(key, text);
    // setValue changes only memory; without sync the status would not yet tell of a failed write.
    settings->sync();
    checkStatus(*settings, "geschrieben");
}

}  // namespace fotokml
