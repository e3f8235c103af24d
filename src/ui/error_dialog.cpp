#include "ui/error_dialog.h"

#include <QMessageBox>

namespace fotokml {

void showErrorDialog(QWidget* parent, const QString& message) {
    auto* dialog = new QMessageBox(parent);
    dialog->setObjectName(QStringLiteral("errorDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Fehler"));
    // Plain text: a path in the message is shown as it is, and its line break starts a new line.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(message);
    dialog->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    dialog->open();
}

}  // namespace fotokml
