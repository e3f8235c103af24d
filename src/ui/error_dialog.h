#pragma once

#include <QString>

class QWidget;

namespace fotokml {

// Shows `message` in a dialog titled "Fehler" with one button, "OK", window-modal over `parent`,
// and returns at once: the event loop, and with it a running conversion, goes on behind it.
void showErrorDialog(QWidget* parent, const QString& message);

}  // namespace fotokml
