#include "ui/my_home_page_state.h"

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "conversion/run/start_command.h"
#include "ui/color_scheme.h"
#include "ui/display_list.h"
#include "ui/error_dialog.h"
#include "ui/folder_chooser.h"
#include "ui/list_summary.h"
#include "ui/my_home_page.h"
#include "ui/path_label.h"
#include "ui/preference_store.h"
#include "ui/primary_button.h"
#include "ui/result_line_actions.h"
#include "ui/result_line_delegate.h"
#include "ui/result_list_view.h"
#include "ui/startup.h"

namespace fotokml {

namespace {

using namespace std::chrono_literals;

// One display frame at 60 Hz: the run may finish hundreds of photos between two frames.
constexpr auto kFrameInterval = 16ms;

const QString kNoDirectory = QStringLiteral("Kein Verzeichnis ausgewählt");

// An open folder drawn in the scheme's colours, sharp at any pixel density; neither macOS nor Qt's
// own styles have one that matches the theme.
QIcon openFolderIcon(const QColor& colour) {
    QPainterPath back;
    back.moveTo(3, 18.5);
    back.lineTo(3, 6);
    back.quadTo(3, 5, 4, 5);
    back.lineTo(9, 5);
    back.lineTo(11, 7);
    back.lineTo(19, 7);
    back.quadTo(20, 7, 20, 8);
    back.lineTo(20, 10);
    QPainterPath flap;
    flap.moveTo(3, 19);
    flap.lineTo(6, 11);
    flap.quadTo(6.3, 10, 7.3, 10);
    flap.lineTo(21.3, 10);
    flap.quadTo(22.4, 10, 22.1, 11);
    flap.lineTo(19.4, 18.3);
    flap.quadTo(19.1, 19, 18.4, 19);
    flap.closeSubpath();

    QIcon icon;
    for (const int size : {24, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(back);
        painter.drawPath(flap);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The folder of a drag that holds exactly one item, a folder on this machine (a link to one
// counts, as for Start); nothing for a file, a remote item or several items.
std::optional<QString> draggedFolder(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return std::nullopt;
    }
    const QUrl url = data->urls().front();
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir()) {
        return std::nullopt;
    }
    // A file manager may send "/a/b/"; the chooser gives "/a/b".
    return QDir::cleanPath(url.toLocalFile());
}

void setFont(QWidget* widget, int pointSize, bool bold) {
    QFont font = widget->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    widget->setFont(font);
}

// A thin border with rounded corners of radius 4 around `frame`, by its object name so that the
// widgets inside keep their own look.
void setRoundedBorder(QFrame* frame, const QString& name) {
    const ColorScheme& scheme = appColorScheme();
    frame->setObjectName(name);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 4px; background: %3; }")
            .arg(name, scheme.outline.name(), scheme.surface.name()));
}

}  // namespace

MyHomePageState::MyHomePageState(MyHomePage& page, const PlatformServices& services)
    : page_(page),
      folderChooser_(services.folderChooser.get()),
      preferenceStore_(services.preferenceStore.get()),
      fileOpener_(services.fileOpener.get()),
      resultModel_(run_.files(), appColorScheme().error),
      overview_(run_.files(), page, services.saveFileChooser.get(), fileOpener_) {
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(kFrameInterval);
    connect(&redrawTimer_, &QTimer::timeout, this, &MyHomePageState::redraw);
    build();

    // The store is a small local file: reading it before the window first shows spares a flash
    // of the empty folder row. Start reports the folder if it has gone since.
    if (const std::optional<QString> saved = loadSavedDirectory()) {
        selectedDirectory_ = *saved;
    }
    redraw();
}

MyHomePageState::~MyHomePageState() = default;

std::string MyHomePageState::selectedDirectory() const {
    return QFile::encodeName(selectedDirectory_).toStdString();
}

QMenu* MyHomePageState::resultLineMenu() const {
    return resultLineActions_->menu();
}

void MyHomePageState::requestRedraw() {
    if (!redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void MyHomePageState::build() {
    const ColorScheme& scheme = appColorScheme();

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("headerBar"));
    header->setStyleSheet(
        QStringLiteral("QFrame#headerBar { background: %1; }").arg(scheme.inversePrimary.name()));
    auto* titleLabel = new QLabel(page_.title());
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setAlignment(Qt::AlignCenter);
    setFont(titleLabel, 18, false);
    auto* creditLabel = new QLabel(QStringLiteral("Bereitgestellt von fotokml"));
    creditLabel->setObjectName(QStringLiteral("creditLabel"));
    creditLabel->setAlignment(Qt::AlignCenter);
    setFont(creditLabel, 12, true);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(2);
    headerLayout->addWidget(titleLabel);
    headerLayout->addWidget(creditLabel);

    auto* directoryCaption = new QLabel(QStringLiteral("Verzeichnis auswählen:"));
    directoryCaption->setObjectName(QStringLiteral("directoryCaption"));
    setFont(directoryCaption, 16, true);

    auto* folderRow = new QFrame;
    setRoundedBorder(folderRow, QStringLiteral("folderRow"));
    folderLabel_ = new PathLabel;
    folderLabel_->setObjectName(QStringLiteral("selectedDirectoryLabel"));
    folderLabel_->setTextFormat(Qt::PlainText);
    // A long path must not widen the window: it is shortened in the middle, and the tool tip
    // shows it whole.
    folderLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* selectButton = new QToolButton;
    selectButton->setObjectName(QStringLiteral("selectDirectoryButton"));
    selectButton->setIcon(openFolderIcon(scheme.onSurfaceVariant));
    selectButton->setIconSize(QSize(24, 24));
    selectButton->setAutoRaise(true);
    selectButton->setAccessibleName(QStringLiteral("Verzeichnis auswählen"));
    selectButton->setToolTip(QStringLiteral("Verzeichnis auswählen"));
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(12, 4, 4, 4);
    folderLayout->addWidget(folderLabel_, 1);
    folderLayout->addWidget(selectButton);

    includeSubdirectoriesBox_ = new QCheckBox;
    includeSubdirectoriesBox_->setObjectName(QStringLiteral("includeSubdirectoriesBox"));
    includeSubdirectoriesBox_->setAccessibleName(QStringLiteral("Unterverzeichnisse durchsuchen"));
    // Plain text beside the box, not the box's own label: clicking it does not toggle the box.
    auto* subfolderLabel = new QLabel(QStringLiteral("Unterverzeichnisse durchsuchen"));
    subfolderLabel->setObjectName(QStringLiteral("includeSubdirectoriesLabel"));
    auto* subfolderLayout = new QHBoxLayout;
    subfolderLayout->addWidget(includeSubdirectoriesBox_);
    subfolderLayout->addWidget(subfolderLabel);
    subfolderLayout->addStretch();

    auto* startButton = new PrimaryButton(QStringLiteral("Start"));
    startButton->setObjectName(QStringLiteral("startButton"));
    auto* startLayout = new QHBoxLayout;
    startLayout->addWidget(startButton);
    startLayout->addStretch();

    summaryLabel_ = new QLabel;
    summaryLabel_->setObjectName(QStringLiteral("summaryLabel"));
    summaryLabel_->setTextFormat(Qt::PlainText);
    summaryLabel_->setForegroundRole(QPalette::PlaceholderText);
    // Its room is kept while the list is empty, so that nothing moves when it appears.
    QSizePolicy summaryPolicy = summaryLabel_->sizePolicy();
    summaryPolicy.setRetainSizeWhenHidden(true);
    summaryLabel_->setSizePolicy(summaryPolicy);
    summaryLabel_->setMinimumHeight(summaryLabel_->fontMetrics().height());

    auto* resultFrame = new QFrame;
    setRoundedBorder(resultFrame, QStringLiteral("resultFrame"));
    auto* resultList = new ResultListView;
    resultList->setObjectName(QStringLiteral("resultList"));
    resultList->setFrameShape(QFrame::NoFrame);
    resultList->setSelectionMode(QAbstractItemView::NoSelection);
    resultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultList->setItemDelegate(new ResultLineDelegate(resultList));
    resultList->setModel(&resultModel_);
    resultLineActions_ = new ResultLineActions(*resultList, resultModel_, fileOpener_, this);
    auto* resultLayout = new QVBoxLayout(resultFrame);
    // Wider than the corners' curve, so the list's square corners stay inside the border.
    resultLayout->setContentsMargins(3, 3, 3, 3);
    resultLayout->addWidget(resultList);

    // The overview's action at the right end of the summary line, its status in a row below.
    auto* summaryLayout = new QHBoxLayout;
    summaryLayout->addWidget(summaryLabel_, 1);
    summaryLayout->addWidget(overview_.saveButton());

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    body->addWidget(directoryCaption);
    body->addWidget(folderRow);
    body->addLayout(subfolderLayout);
    body->addLayout(startLayout);
    body->addLayout(summaryLayout);
    body->addWidget(overview_.statusRow());
    body->addWidget(resultFrame, 1);

    auto* pageLayout = new QVBoxLayout(&page_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(header);
    pageLayout->addLayout(body, 1);

    // The overview's controls were made before the rest: their place in the tab order is the
    // screen's, after Start and before the list.
    QWidget::setTabOrder(startButton, overview_.saveButton());
    QWidget::setTabOrder(overview_.saveButton(), overview_.cancelButton());
    QWidget::setTabOrder(overview_.cancelButton(), overview_.openButton());
    QWidget::setTabOrder(overview_.openButton(), resultList);

    connect(selectButton, &QToolButton::clicked, this, &MyHomePageState::selectDirectory);
    connect(includeSubdirectoriesBox_, &QCheckBox::toggled, this, [this](bool checked) {
        includeSubdirectories_ = checked;
        requestRedraw();
    });
    connect(startButton, &QPushButton::clicked, this, &MyHomePageState::startSearch);
    // Ctrl+O, on macOS ⌘O.
    auto* openShortcut = new QShortcut(QKeySequence::Open, &page_);
    connect(openShortcut, &QShortcut::activated, this, &MyHomePageState::selectDirectory);

    page_.setAcceptDrops(true);
    page_.installEventFilter(this);
}

bool MyHomePageState::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &page_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (draggedFolder(drag->mimeData())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::optional<QString> folder = draggedFolder(drop->mimeData());
            if (!folder) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            chooseDirectory(*folder);
            return true;
        }
        default:
            return false;
    }
}

void MyHomePageState::redraw() {
    redrawTimer_.stop();
    folderLabel_->setText(selectedDirectory_.isEmpty() ? kNoDirectory : selectedDirectory_);
    folderLabel_->setToolTip(
        selectedDirectory_.isEmpty() ? QString() : Qt::convertFromPlainText(selectedDirectory_));
    includeSubdirectoriesBox_->setChecked(includeSubdirectories_);
    summaryLabel_->setText(listSummary(files()));
    summaryLabel_->setVisible(!files().empty());
    overview_.showRun(countOutcomes(files()));
    resultModel_.setOrder(displayOrder(files()));
}

void MyHomePageState::selectDirectory() {
    if (folderChooser_ == nullptr) {
        return;
    }
    folderChooser_->chooseFolder(&page_, this, [this](const std::optional<QString>& path) {
        if (path) {
            chooseDirectory(*path);
        }
    });
}

void MyHomePageState::chooseDirectory(const QString& path) {
    // Stored before it is shown: a folder on the screen is one the next start brings back.
    try {
        saveDirectoryBookmark(path);
    } catch (const PreferenceStoreError&) {
        return;
    }
    selectedDirectory_ = path;
    requestRedraw();
}

void MyHomePageState::saveDirectoryBookmark(const QString& path) {
    if (preferenceStore_ == nullptr) {
        throw PreferenceStoreError("Der Einstellungsspeicher ist nicht bereit");
    }
    preferenceStore_->writeText(kDirectoryKey, path);
}

std::optional<QString> MyHomePageState::loadSavedDirectory() {
    if (preferenceStore_ == nullptr) {
        return std::nullopt;
    }
    try {
        return preferenceStore_->readText(kDirectoryKey);
    } catch (const PreferenceStoreError&) {
        return std::nullopt;
    }
}

void MyHomePageState::startSearch() {
    overview_.startPressed();
    const std::optional<std::string> message = checkFolderAndStartRun(*this);
    if (!message) {
        overview_.runStarted(selectedDirectory());
    }
    // A start has emptied and refilled the list, a failed listing has emptied it: show that at
    // once rather than a frame later with the order of the list before.
    redraw();
    if (message) {
        showErrorDialog(&page_, QString::fromStdString(*message));
    }
}

}  // namespace fotokml
