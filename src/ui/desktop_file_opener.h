#pragma once

#include "ui/file_opener.h"

namespace fotokml {

// The file opener over QDesktopServices. On a Linux desktop a file is shown through the file
// manager's D-Bus interface (org.freedesktop.FileManager1, which Nautilus, Dolphin, Nemo, Caja and
// Thunar offer) where the program was built with Qt D-Bus; without it, or when no file manager
// answers, and on macOS, its folder is opened instead.
class DesktopFileOpener : public FileOpener {
  public:
    void openFile(const QString& path) override;
    void showInFileManager(const QString& path) override;
};

}  // namespace fotokml
