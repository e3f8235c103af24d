#pragma once

#include <QString>

namespace fotokml {

// Hands files to the system: the program registered for a file opens it, and the file manager
// shows where a file lies. The program never starts another program itself.
class FileOpener {
  public:
    virtual ~FileOpener() = default;

    // Opens the file at `path` (absolute) with the program that the system has for it.
    virtual void openFile(const QString& path) = 0;

    // Shows the file at `path` (absolute) in the system's file manager, selected where the file
    // manager can do that, else by opening its folder.
    virtual void showInFileManager(const QString& path) = 0;
};

}  // namespace fotokml
