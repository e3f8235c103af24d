#include <QApplication>
#include <csignal>

#include "ui/my_app.h"
#include "ui/startup.h"

int main(int argc, char* argv[]) {
    // A write beyond the file-size limit fails with EFBIG, one red line, instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);

    fotokml::MyApp::setNames();
    const fotokml::PlatformServices services = fotokml::makeServicesReady();

    QApplication application(argc, argv);
    fotokml::MyApp::setUp(application);
    const std::unique_ptr<fotokml::MyHomePage> homePage = fotokml::MyApp::createHomePage(services);
    homePage->show();
    return QApplication::exec();
}
