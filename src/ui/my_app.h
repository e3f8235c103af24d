#pragma once

#include <QString>
#include <memory>

#include "ui/my_home_page.h"
#include "ui/startup.h"

class QApplication;

namespace fotokml {

// The application: its names, its title, its colour theme and its one screen. It holds no data.
// The name is fixed on purpose.
class MyApp {
  public:
    static inline const QString kTitle = QStringLiteral("Fotos in KML-Dateien umwandeln");

    // The names under which the platform keeps the application's preferences and finds its
    // desktop entry, and the version. Set first of all: the preference store is made ready before
    // the QApplication exists.
    static void setNames();

    // Gives the running application its title, the colour theme of the blue seed, and German
    // texts in the dialogs that Qt draws itself.
    static void setUp(QApplication& application);

    // The home screen, at its initial size; the shell creates it once.
    static std::unique_ptr<MyHomePage> createHomePage(const PlatformServices& services);
};

}  // namespace fotokml
