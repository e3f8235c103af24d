#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "ui/save_file_chooser.h"

namespace fotokml::testing {

// Stands in for the system's save dialog: it answers each request as told beforehand, with the
// proposed file, another path or a cancel, as a person who decides at once. Like the dialog it
// returns before it answers: the answer comes through the event loop, and not at all once the
// request's context has gone.
class FakeSaveFileChooser : public SaveFileChooser {
  public:
    // The person confirms the proposed name (the answer until told otherwise).
    void willAcceptProposal() {
        acceptProposal_ = true;
        answer_.reset();
    }
    // The person names this file.
    void willChoose(const QString& path) {
        acceptProposal_ = false;
        answer_ = path;
    }
    void willCancel() {
        acceptProposal_ = false;
        answer_.reset();
    }

    void chooseSaveFile(QWidget* parent, QObject* context, const QString& proposedPath,
                        const QString& filter,
                        std::function<void(std::optional<QString>)> chosen) override {
        ++requests_;
        parent_ = parent;
        proposedPath_ = proposedPath;
        filter_ = filter;
        const std::optional<QString> answer = acceptProposal_ ? proposedPath : answer_;
        QMetaObject::invokeMethod(
            context,
            [this, answer, chosen = std::move(chosen)] {
                chosen(answer);
                ++answers_;
            },
            Qt::QueuedConnection);
    }

    int requests() const { return requests_; }
    int answers() const { return answers_; }
    QWidget* parent() const { return parent_; }
    const QString& proposedPath() const { return proposedPath_; }
    const QString& filter() const { return filter_; }

  private:
    bool acceptProposal_ = true;
    std::optional<QString> answer_;
    int requests_ = 0;
    int answers_ = 0;
    QPointer<QWidget> parent_;
    QString proposedPath_;
    QString filter_;
};

}  // namespace fotokml::testing
