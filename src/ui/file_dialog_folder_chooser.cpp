/*
 * Opens a folder dialog without blocking and reports the outcome through a callback once the
 * dialog finishes.
 */
#include "ui/file_dialog_folder_chooser.h"

#include <QFileDialog>

namespace fotokml {

void FileDialogFolderChooser::chooseFolder(QWidget* parent, QObject* context,
                                           std::function<void(std::optional<QString>)> chosen) {
    auto* dialog = new QFileDialog(parent);
    // The dialog frees itself after closing; nobody else has to delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Auswählen"));
    QObject::connect(
        dialog, &QFileDialog::finished, context, [dialog, chosen = std::move(chosen)](int result) {
            // value(0) yields an empty string for an empty selection, so cancelling and confirming
            // nothing both end as nullopt.
            const QString path =
                result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
            chosen(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        });
    // Window-modal and asynchronous: the event loop, and with it a running conversion, goes on.
    dialog->open();
}

}  // namespace fotokml
