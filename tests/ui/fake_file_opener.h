#pragma once

#include <QString>
#include <QStringList>

#include "ui/file_opener.h"

namespace fotokml::testing {

// Stands in for the system's "open this file" and file manager, which a test must not start:
// it notes what it was asked for.
class FakeFileOpener : public FileOpener {
  public:
    void openFile(const QString& path) override { opened_ << path; }
    void showInFileManager(const QString& path) override { shown_ << path; }

    // The paths given to openFile and to showInFileManager, in order.
    const QStringList& opened() const { return opened_; }
    const QStringList& shown() const { return shown_; }

  private:
    QStringList opened_;
    QStringList shown_;
};

}  // namespace fotokml::testing
