#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "conversion/run/file_worker.h"
#include "conversion/run/run_handle.h"
#include "conversion/run/run_owner.h"
#include "ui/result_list_model.h"

class QCheckBox;
class QLabel;

namespace fotokml {

class FolderChooser;
class MyHomePage;
class PreferenceStore;

// The home screen's state: the photo list, the subfolder flag and the chosen folder, the
// handlers of the screen's controls, and the owner of the conversion run that Start begins.
// It builds the screen's widgets into its page and redraws them from its data.
class MyHomePageState : public QObject, public RunOwner {
    Q_OBJECT

  public:
    // The preference entry that keeps the folder chosen last.
    static inline const QString kDirectoryKey = QStringLiteral("selected_directory");

    // Builds the screen into `page` and brings back the folder chosen last.
    MyHomePageState(MyHomePage& page, FolderChooser* folderChooser,
                    PreferenceStore* preferenceStore);
    ~MyHomePageState() override;

    std::vector<ProcessedFile>& files() override { return files_; }
    std::string selectedDirectory() const override;
    bool includeSubdirectories() const override { return includeSubdirectories_; }
    // Coalesced: the run asks after every photo, the screen redraws at most once a frame.
    void requestRedraw() override;
    void runEnded() override {}
    RunHandle& run() override { return run_; }
    // The thread that does this screen's file work.
    FileWorker& fileWorker() { return worker_; }

  protected:
    // Takes a folder dropped onto the page as a folder choice.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void redraw();

    void selectDirectory();
    // A folder chosen with the button, the shortcut or by a drop.
    void chooseDirectory(const QString& path);
    void saveDirectoryBookmark(const QString& path);
    std::optional<QString> loadSavedDirectory();
    void startSearch();
    void showErrorDialog(const QString& message);

    MyHomePage& page_;
    FolderChooser* folderChooser_;
    PreferenceStore* preferenceStore_;

    // The file work of this screen's runs, one after another.
    FileWorker worker_;
    std::vector<ProcessedFile> files_;
    bool includeSubdirectories_ = false;
    QString selectedDirectory_;

    ResultListModel resultModel_;
    QTimer redrawTimer_;
    QLabel* folderLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QCheckBox* includeSubdirectoriesBox_ = nullptr;
    // Last: the run stops before the list, the model and the worker go.
    RunHandle run_{*this, worker_};
};

}  // namespace fotokml
