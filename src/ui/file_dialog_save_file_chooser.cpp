/*
 * Opens a save dialog prefilled from a proposed path, without blocking, and reports the chosen
 * path, or nothing, through a callback once the dialog finishes.
 */
#include "ui/file_dialog_save_file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace fotokml {

void FileDialogSaveFileChooser::chooseSaveFile(QWidget* parent, QObject* context,
                                               const QString& proposedPath, const QString& filter,
                                               std::function<void(std::optional<QString>)> chosen) {
    const QFileInfo proposal(proposedPath);
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    // Added when the person types a name without a suffix: with a proposal ending in ".kml",
    // "tour" becomes "tour.kml".
    dialog->setDefaultSuffix(proposal.suffix());
    dialog->setDirectory(proposal.absolutePath());
    dialog->selectFile(proposal.fileName());
    QObject::connect(
        dialog, &QFileDialog::finished, context, [dialog, chosen = std::move(chosen)](int result) {
            // Cancelling leaves the path empty, which the callback receives as nullopt.
            const QString path =
                result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
            chosen(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        });
    // Window-modal and asynchronous, like the folder chooser.
    dialog->open();
}

}  // namespace fotokml
