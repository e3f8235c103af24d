#include "ui/my_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "project_info.h"
#include "ui/color_scheme.h"
#include "ui/theme_style.h"

namespace fotokml {

void MyApp::setNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("fotokml"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("fotokml.org"));
    QCoreApplication::setApplicationName(QStringLiteral("fotokml"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProjectVersion));
    // The desktop entry's name without ".desktop": Wayland's app ID, which finds the entry's icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    // No application display name: X11 and Wayland windows append it to every window's title
    // ("Fehler — …"), and the dialogs' titles are to stand alone. The main window carries the
    // title itself.
}

void MyApp::setUp(QApplication& application) {
    setNames();
    QApplication::setStyle(new ThemeStyle(appColorScheme()));
    QApplication::setPalette(appColorScheme().palette());

    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

std::unique_ptr<MyHomePage> MyApp::createHomePage(const PlatformServices& services) {
    auto page = std::make_unique<MyHomePage>(kTitle, services);
    // Room for a long folder path and for some thirty lines of results.
    page->resize(900, 640);
    return page;
}

}  // namespace fotokml
