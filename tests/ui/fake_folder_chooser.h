#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "ui/folder_chooser.h"

namespace fotokml::testing {

// Stands in for the system's folder dialog, which cannot be driven on every platform: it answers
// each request with the folder set beforehand, or with a cancel, as a person who decides at once.
// Like the dialog it returns before it answers: the answer comes through the event loop, and not
// at all once the request's context has gone.
class FakeFolderChooser : public FolderChooser {
  public:
    // The answer to the next requests: this folder, as the dialog gives it (an absolute path).
    void willChoose(const QString& folder) { answer_ = folder; }
    // The answer to the next requests: the person cancels (the answer until willChoose).
    void willCancel() { answer_.reset(); }

    void chooseFolder(QWidget* parent, QObject* context,
                      std::function<void(std::optional<QString>)> chosen) override {
        ++requests_;
        parent_ = parent;
        QMetaObject::invokeMethod(
            context,
            [this, answer = answer_, chosen = std::move(chosen)] {
                chosen(answer);
                ++answers_;
            },
            Qt::QueuedConnection);
    }

    // How often the chooser was opened.
    int requests() const { return requests_; }
    // How many answers the page has received and handled.
    int answers() const { return answers_; }
    // The window that the last request opened the chooser over.
    QWidget* parent() const { return parent_; }

  private:
    std::optional<QString> answer_;
    int requests_ = 0;
    int answers_ = 0;
    QPointer<QWidget> parent_;
};

}  // namespace fotokml::testing
