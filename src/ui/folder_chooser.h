#pragma once

#include <QString>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace fotokml {

// The operating system's folder chooser: the person picks exactly one folder and no files.
class FolderChooser {
  public:
    virtual ~FolderChooser() = default;

    // Opens the chooser over `parent`, with "Auswählen" on its confirm button and no starting
    // folder, and returns at once. `chosen` later gets the folder's absolute path, or nothing when
    // the person cancels or confirms an empty selection; it is dropped unheard once `context` has
    // been destroyed.
    virtual void chooseFolder(QWidget* parent, QObject* context,
                              std::function<void(std::optional<QString>)> chosen) = 0;
};

}  // namespace fotokml
