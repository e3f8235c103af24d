#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "conversion/run/conversion_run.h"
#include "conversion/run/run_owner.h"
#include "ui/overview_controls.h"
#include "ui/result_list_model.h"

class QCheckBox;
class QLabel;
class QMenu;

namespace fotokml {

class FileOpener;
class FolderChooser;
class MyHomePage;
class PreferenceStore;
class ResultLineActions;
struct PlatformServices;

// The home screen's state: the photo list, the subfolder flag and the chosen folder, the
// handlers of the screen's controls, and the owner of the conversion run that Start begins.
// It builds the screen's widgets into its page and redraws them from its data; the overview of a
// run and what a result line opens have objects of their own.
class MyHomePageState : public QObject, public RunOwner {
    Q_OBJECT

  public:
    // The preference entry that keeps the folder chosen last.
    static inline const QString kDirectoryKey = QStringLiteral("selected_directory");

    // Builds the screen into `page` and brings back the folder chosen last. `services` must
    // outlive this object; any of them may be missing (null).
    MyHomePageState(MyHomePage& page, const PlatformServices& services);
    ~MyHomePageState() override;

    // The photo list of the current run.
    std::vector<ProcessedFile>& files() { return run_.files(); }
    std::string selectedDirectory() const override;
    bool includeSubdirectories() const override { return includeSubdirectories_; }
    // Coalesced: the run asks after every photo, the screen redraws at most once a frame.
    void requestRedraw() override;
    void runEnded() override {}
    ConversionRun& conversion() override { return run_; }

    // The context menu of a result line while it is open, else null.
    QMenu* resultLineMenu() const;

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
    // The Start button's handler; the name is fixed on purpose, though it searches nothing.
    void startSearch();

    MyHomePage& page_;
    FolderChooser* folderChooser_;
    PreferenceStore* preferenceStore_;
    FileOpener* fileOpener_;

    // The photo list and its runs; before the model, which shows the list.
    ConversionRun run_{*this};
    bool includeSubdirectories_ = false;
    QString selectedDirectory_;

    ResultListModel resultModel_;
    // After the list, which it copies for each overview: it goes first, and its threads with it.
    OverviewControls overview_;
    ResultLineActions* resultLineActions_ = nullptr;
    QTimer redrawTimer_;
    QLabel* folderLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QCheckBox* includeSubdirectoriesBox_ = nullptr;
};

}  // namespace fotokml
