#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "ui/overview_job.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace fotokml {

class FileOpener;
class SaveFileChooser;

// The overview of a run in the window: the action "Übersicht als KMZ speichern…" beside the
// summary line, and under it a row that shows the overview being written ("Übersicht wird
// geschrieben: 3 von 120", a bar and "Abbrechen") or the one saved ("Übersicht gespeichert:
// Urlaub.kmz" and "Öffnen"). A failure is shown in the error dialog. The screen lays out the two
// widgets and tells this object of its runs.
class OverviewControls : public QObject {
    Q_OBJECT

  public:
    // `files` is the run's photo list and must outlive this object; either service may be missing
    // (null), and the action that needs it then does nothing.
    OverviewControls(const std::vector<ProcessedFile>& files, QWidget& page,
                     SaveFileChooser* saveFileChooser, FileOpener* fileOpener);
    ~OverviewControls() override;

    // The action, for the summary row; its room is kept while it is hidden.
    QWidget* saveButton() const;
    // The row of the overview being written or saved; hidden while there is none.
    QWidget* statusRow() const { return statusRow_; }
    // The buttons of that row, "Abbrechen" and "Öffnen", for the tab order.
    QWidget* cancelButton() const;
    QWidget* openButton() const;

    // Start was pressed: an overview still being written is abandoned (it leaves no file), and
    // the one saved last is no longer shown, whether a run starts or not.
    void startPressed();
    // A run over `folder` (its path as the file system names it) has begun; its overview is
    // named after that folder and proposed in it.
    void runStarted(const std::string& folder);
    // Shows the action when the last run has ended with a KML file written, and no overview is
    // being written.
    void showRun(const OutcomeCounts& counts);

  private:
    void chooseFile();
    void startWriting(const QString& path);
    void showProgress(std::size_t done, std::size_t total);
    void writingEnded(const OverviewEnd& end);
    void showStatus();

    const std::vector<ProcessedFile>& files_;
    QWidget& page_;
    SaveFileChooser* saveFileChooser_;
    FileOpener* fileOpener_;

    std::string runFolder_;
    bool saveOffered_ = false;
    QString writingPath_;
    // The overview saved last, shown while no other is being written; empty when none is.
    QString savedPath_;

    QPushButton* saveButton_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* openButton_ = nullptr;

    // Last: its thread is stopped and joined before anything above goes.
    OverviewJob job_;
};

}  // namespace fotokml
