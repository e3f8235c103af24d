/*
 * Lets the user save an overview of a finished run as a file, and shows the writing, its end and
 * the file saved. The screen reports its runs through startPressed, runStarted and showRun; a
 * click on the save button leads through chooseFile and the dialog's answer to startWriting, which
 * hands job_ a copy of the written photos. job_ answers through showProgress and writingEnded.
 * What is visible depends on saveOffered_, savedPath_ and job_.writing() alone, so each method
 * that changes one of them ends its change with showStatus.
 */
#include "ui/overview_controls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "ui/error_dialog.h"
#include "ui/file_opener.h"
#include "ui/save_file_chooser.h"
#include "ui/text_button.h"

namespace fotokml {

namespace {

const QString kFilter = QStringLiteral("KMZ-Dateien (*.kmz)");

// Turns a path held as bytes in the file system's encoding into text; startWriting goes the other
// way with QFile::encodeName.
QString fromFileSystem(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Groups the digits the German way whatever the system's language: 1234 becomes "1.234".
QString germanNumber(std::size_t n) {
    return QLocale(QLocale::German).toString(static_cast<qulonglong>(n));
}

// Text buttons: they stand beside text without competing with Start.
QPushButton* textButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new TextButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

// The callbacks given to job_ use widgets that the body makes only later; that holds because job_
// calls them only after startWriting has started it.
OverviewControls::OverviewControls(const std::vector<ProcessedFile>& files, QWidget& page,
                                   SaveFileChooser* saveFileChooser, FileOpener* fileOpener)
    : files_(files),
      page_(page),
      saveFileChooser_(saveFileChooser),
      fileOpener_(fileOpener),
      job_([this](std::size_t done, std::size_t total) { showProgress(done, total); },
           [this](const OverviewEnd& end) { writingEnded(end); }) {
    saveButton_ =
        textButton(QStringLiteral("Übersicht als KMZ speichern…"), "overviewSaveButton", &page_);
    // Its room is kept, so that the summary row keeps its height when a run ends.
    QSizePolicy policy = saveButton_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    saveButton_->setSizePolicy(policy);
    saveButton_->hide();

    statusRow_ = new QWidget(&page_);
    statusRow_->setObjectName(QStringLiteral("overviewRow"));
    // Made without a parent, like the bar and the two buttons below: the layout of statusRow_
    // gives them one when it adds them.
    statusLabel_ = new QLabel;
    statusLabel_->setObjectName(QStringLiteral("overviewStatusLabel"));
    statusLabel_->setTextFormat(Qt::PlainText);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("overviewProgress"));
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumWidth(240);
    cancelButton_ = textButton(QStringLiteral("Abbrechen"), "overviewCancelButton", nullptr);
    openButton_ = textButton(QStringLiteral("Öffnen"), "overviewOpenButton", nullptr);
    auto* layout = new QHBoxLayout(statusRow_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(statusLabel_);
    layout->addWidget(progressBar_, 1);
    layout->addWidget(cancelButton_);
    layout->addWidget(openButton_);
    layout->addStretch();
    statusRow_->hide();

    connect(saveButton_, &QPushButton::clicked, this, &OverviewControls::chooseFile);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        job_.cancel();
        // Until its end comes: the photo in hand is finished first.
        cancelButton_->setEnabled(false);
    });
    connect(openButton_, &QPushButton::clicked, this, [this] {
        if (fileOpener_ != nullptr && !savedPath_.isEmpty()) {
            fileOpener_->openFile(savedPath_);
        }
    });
}

OverviewControls::~OverviewControls() = default;

QWidget* OverviewControls::saveButton() const {
    return saveButton_;
}

QWidget* OverviewControls::cancelButton() const {
    return cancelButton_;
}

QWidget* OverviewControls::openButton() const {
    return openButton_;
}

void OverviewControls::startPressed() {
    // Before showStatus, which would otherwise still find job_ writing and keep the bar on the
    // screen. An abandoned writing never reaches writingEnded, so it cannot set savedPath_ later.
    job_.abandon();
    savedPath_.clear();
    showStatus();
}

void OverviewControls::runStarted(const std::string& folder) {
    runFolder_ = folder;
    // Withdrawn until showRun has counted the new run's photos; the offer of the run before must
    // not last into this one.
    saveOffered_ = false;
    showStatus();
}

void OverviewControls::showRun(const OutcomeCounts& counts) {
    // With 120 photos, 3 pending and 117 written give no offer yet; 0 pending and 117 written do.
    // An empty list has nothing written and so gets none.
    saveOffered_ = counts.pending == 0 && counts.written > 0;
    showStatus();
}

void OverviewControls::chooseFile() {
    if (saveFileChooser_ == nullptr || !saveOffered_ || job_.writing()) {
        return;
    }
    // FOLDERNAME.kmz in the run's folder; the root folder has no name to lend.
    const std::string name = folderName(runFolder_);
    const QString fileName =
        (name == "/" ? QString() : fromFileSystem(name)) + QStringLiteral(".kmz");
    saveFileChooser_->chooseSaveFile(&page_, this,
                                     QDir(fromFileSystem(runFolder_)).filePath(fileName), kFilter,
                                     [this](const std::optional<QString>& path) {
                                         if (path) {
                                             startWriting(*path);
                                         }
                                     });
}

void OverviewControls::startWriting(const QString& path) {
    // The list may have changed while the dialog was open.
    if (!saveOffered_ || job_.writing()) {
        return;
    }
    // The overview has a placemark for each written photo and reads only those: the copy for
    // its thread leaves the others out.
    std::vector<ProcessedFile> written;
    std::copy_if(files_.begin(), files_.end(), std::back_inserter(written),
                 [](const ProcessedFile& file) { return file.outcome == Outcome::Written; });
    // Counted here because the list is moved away by job_.start below.
    const std::size_t total = written.size();
    // The window's focus, whether the window is active or the save dialog still is.
    const bool hadFocus = page_.focusWidget() == saveButton_;
    // Kept apart from savedPath_ until the end is known: a writing that fails or is stopped leaves
    // the file saved before on show.
    writingPath_ = path;
    job_.start({QFile::encodeName(path).toStdString(), runFolder_, false}, std::move(written));
    // A cancelled writing before this one has left the button disabled.
    cancelButton_->setEnabled(true);
    showProgress(0, total);
    showStatus();
    // The save button that had the focus is now hidden; the keyboard user goes on at the button
    // that took its place.
    if (hadFocus) {
        cancelButton_->setFocus(Qt::OtherFocusReason);
    }
}

void OverviewControls::showProgress(std::size_t done, std::size_t total) {
    statusLabel_->setText(QStringLiteral("Übersicht wird geschrieben: %1 von %2")
                              .arg(germanNumber(done), germanNumber(total)));
    // QProgressBar counts in int; a ratio in thousandths shows the same bar for any count.
    progressBar_->setRange(0, 1000);
    // 3 of 120 gives 3 * 1000 / 120 = 25 thousandths. A total of 0 must not reach the division.
    progressBar_->setValue(total == 0 ? 0 : static_cast<int>(done * 1000 / total));
}

void OverviewControls::writingEnded(const OverviewEnd& end) {
    // Asked before showStatus hides the button, as a hidden widget loses the focus.
    const bool hadFocus = page_.focusWidget() == cancelButton_;
    switch (end.kind) {
        case OverviewEnd::Kind::Written:
            savedPath_ = writingPath_;
            break;
        case OverviewEnd::Kind::Stopped:
            break;
        case OverviewEnd::Kind::Failed:
            showErrorDialog(&page_, QString::fromStdString(end.failure));
            break;
    }
    writingPath_.clear();
    showStatus();
    if (hadFocus) {
        (savedPath_.isEmpty() ? saveButton_ : openButton_)->setFocus(Qt::OtherFocusReason);
    }
}

void OverviewControls::showStatus() {
    // Already false when writingEnded calls this, since job_ lets go of the writing before it
    // tells the end. A writing goes before a saved file: the earlier name and its button return
    // only if the new writing brings no file.
    const bool writing = job_.writing();
    const bool saved = !writing && !savedPath_.isEmpty();
    saveButton_->setVisible(saveOffered_ && !writing);
    progressBar_->setVisible(writing);
    cancelButton_->setVisible(writing);
    openButton_->setVisible(saved);
    if (saved) {
        statusLabel_->setText(QStringLiteral("Übersicht gespeichert: ") +
                              QFileInfo(savedPath_).fileName());
    }
    statusRow_->setVisible(writing || saved);
}

}  // namespace fotokml
