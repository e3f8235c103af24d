#pragma once

#include <QString>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace fotokml {

// The operating system's save dialog: the person names one file to write.
class SaveFileChooser {
  public:
    virtual ~SaveFileChooser() = default;

    // Opens the dialog over `parent`, in the folder of `proposedPath` with its name filled in,
    // offering the files of `filter` ("KMZ-Dateien (*.kmz)"); a name typed without an extension
    // gets that of `proposedPath`. Returns at once. `chosen` later gets the absolute path to
    // write, or nothing when the person cancels; it is dropped unheard once `context` has been
    // destroyed. The dialog itself asks before a file that exists is replaced.
    virtual void chooseSaveFile(QWidget* parent, QObject* context, const QString& proposedPath,
                                const QString& filter,
                                std::function<void(std::optional<QString>)> chosen) = 0;
};

}  // namespace fotokml
