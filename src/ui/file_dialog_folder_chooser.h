#pragma once

#include "ui/folder_chooser.h"

namespace fotokml {

// The folder chooser over QFileDialog: the platform's own panel where it has one (NSOpenPanel on
// macOS, the desktop's dialog on a Linux desktop that offers one), otherwise Qt's own dialog.
class FileDialogFolderChooser : public FolderChooser {
  public:
    void chooseFolder(QWidget* parent, QObject* context,
                      std::function<void(std::optional<QString>)> chosen) override;
};

}  // namespace fotokml
