#pragma once

#include "ui/save_file_chooser.h"

namespace fotokml {

// The save dialog over QFileDialog: the platform's own panel where it has one (NSSavePanel on
// macOS, the desktop's dialog on a Linux desktop that offers one), otherwise Qt's own dialog.
class FileDialogSaveFileChooser : public SaveFileChooser {
  public:
    void chooseSaveFile(QWidget* parent, QObject* context, const QString& proposedPath,
                        const QString& filter,
                        std::function<void(std::optional<QString>)> chosen) override;
};

}  // namespace fotokml
