#pragma once

#include <QObject>
#include <QTest>
#include <filesystem>
#include <memory>

#include "fake_file_opener.h"
#include "fake_folder_chooser.h"
#include "fake_save_file_chooser.h"
#include "screen_test_support.h"
#include "temp_dir.h"
#include "ui/my_app.h"
#include "ui/my_home_page.h"
#include "ui/startup.h"

namespace fotokml::testing {

// The folder chooser that a screen gets: the stand-in that answers as it is told, or the
// system's dialog.
enum class Chooser { Fake, System };

// The fixture of the screen tests, a base for their test classes: each test function gets a
// preference store and an empty folder of its own, and opens the home screen as the shell makes
// it, with the fake folder chooser in place of the system's dialog unless it asks for the dialog.
// The save dialog and the file opener are always the fakes: a test opens no file for real.
class ScreenTest : public QObject {
    Q_OBJECT

  protected slots:
    void initTestCase() { setUpApplication(); }
    void init() { test_ = std::make_unique<PerTest>(); }
    void cleanup() { test_.reset(); }

  protected:
    // Starts the program: makes the services ready, creates the home screen at its first size
    // and shows it. An open screen is closed first, so that a second call is the next start,
    // which finds what the last one stored.
    void open(Chooser chooser = Chooser::Fake) {
        close();
        test_->services = makeServicesReady();
        if (chooser == Chooser::Fake && test_->services.folderChooser != nullptr) {
            auto fake = std::make_unique<FakeFolderChooser>();
            test_->chooser = fake.get();
            test_->services.folderChooser = std::move(fake);
        }
        auto saveChooser = std::make_unique<FakeSaveFileChooser>();
        test_->saveChooser = saveChooser.get();
        test_->services.saveFileChooser = std::move(saveChooser);
        auto opener = std::make_unique<FakeFileOpener>();
        test_->opener = opener.get();
        test_->services.fileOpener = std::move(opener);
        test_->page = MyApp::createHomePage(test_->services);
        test_->page->show();
        QVERIFY(QTest::qWaitForWindowExposed(test_->page.get()));
    }

    // Quits the program: the screen goes, then the services.
    void close() {
        test_->page.reset();
        test_->chooser = nullptr;
        test_->saveChooser = nullptr;
        test_->opener = nullptr;
        test_->services = {};
    }

    MyHomePage& page() { return *test_->page; }
    const PlatformServices& services() const { return test_->services; }
    FakeFolderChooser& chooser() {
        if (test_->chooser == nullptr) {
            qFatal("the screen is not open with the fake folder chooser");
        }
        return *test_->chooser;
    }
    FakeSaveFileChooser& saveChooser() {
        if (test_->saveChooser == nullptr) {
            qFatal("the screen is not open");
        }
        return *test_->saveChooser;
    }
    FakeFileOpener& opener() {
        if (test_->opener == nullptr) {
            qFatal("the screen is not open");
        }
        return *test_->opener;
    }
    TempPreferences& preferences() { return test_->preferences; }
    // An empty folder for the test's photos, removed after the test.
    const std::filesystem::path& testFolder() const { return test_->folder.path(); }

  private:
    struct PerTest {
        TempPreferences preferences;
        TempDir folder;
        PlatformServices services;
        FakeFolderChooser* chooser = nullptr;
        FakeSaveFileChooser* saveChooser = nullptr;
        FakeFileOpener* opener = nullptr;
        // Last: the screen goes before the services that it uses.
        std::unique_ptr<MyHomePage> page;
    };

    std::unique_ptr<PerTest> test_;
};

}  // namespace fotokml::testing
