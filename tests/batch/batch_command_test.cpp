#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the real batch command with standard error redirected to a file.
Result runBatch(const std::string& arguments) {
    TempDir scratch;
    const std::string errPath = (scratch.path() / "stderr").string();
    const std::string command =
        std::string("'") + FOTOKML_BATCH + "' " + arguments + " 2>'" + errPath + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return {WEXITSTATUS(status), out, testing::readFile(errPath)};
}

class BatchCommandTest : public ::testing::Test {
  protected:
    void copy(const char* fixture, const std::string& as) {
        fs::create_directories((dir_.path() / as).parent_path());
        fs::copy_file(kPhotos / fixture, dir_.path() / as);
    }
    std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

    TempDir dir_;
};

TEST_F(BatchCommandTest, ConvertsFolderAndSummarises) {
    copy("be_north_east.jpg", "a.jpg");
    copy("le_south_west.jpg", "b.jpg");
    copy("no_gps.jpg", "c.jpg");
    copy("be_north_east.jpg", "sub/d.jpg");
    const Result result = runBatch(quoted(dir_.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Fertig: 2 KML-Dateien geschrieben, 1 Foto ohne Geodaten, 0 Fehler.\n");
    EXPECT_EQ(result.err, "");  // no terminal, no progress
    EXPECT_TRUE(fs::exists(dir_.path() / "a.kml"));
    EXPECT_FALSE(fs::exists(dir_.path() / "sub/d.kml"));
    EXPECT_TRUE(testing::isWellFormedXml(dir_.path() / "b.kml"));
}

TEST_F(BatchCommandTest, RecursiveFlagDescends) {
    copy("be_north_east.jpg", "sub/deeper/d.jpg");
    const Result result = runBatch("--recursive " + quoted(dir_.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 0 Fehler.\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "sub/deeper/d.kml"));
}

TEST_F(BatchCommandTest, FailedPhotoPrintsLineAndExitsWithOne) {
    copy("truncated.jpg", "broken.jpg");
    copy("be_north_east.jpg", "good.jpg");
    const Result result = runBatch(quoted(dir_.path()));
    EXPECT_EQ(result.status, 1);
    const std::string broken = (dir_.path() / "broken.jpg").string();
    EXPECT_EQ(result.out,
              "Fehler beim Verarbeiten von " + broken + ": Exif-Daten von „" + broken +
                  "“ können nicht gelesen werden: Failed to read image data\n"
                  "Fertig: 1 KML-Datei geschrieben, 0 Fotos ohne Geodaten, 1 Fehler.\n");
}

TEST_F(BatchCommandTest, RelativeFolderGivesAbsolutePhotoLinks) {
    copy("be_north_east.jpg", "a.jpg");
    const std::string command = "cd " + quoted(dir_.path()) + " && '" + FOTOKML_BATCH + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string kml = testing::readFile(dir_.path() / "a.kml");
    EXPECT_NE(kml.find("file://" + (dir_.path() / "a.jpg").string()), std::string::npos);
}

struct UnusableCase {
    const char* arguments;  // %D is the test's folder
    const char* message;
};

TEST_F(BatchCommandTest, UnusableFolderOrArgumentsExitWithTwo) {
    testing::writeFile(dir_.path() / "file", "x");
    const UnusableCase cases[] = {
        {"%D/missing", "Das ausgewählte Verzeichnis existiert nicht.\n"},
        {"%D/file", "Das ausgewählte Verzeichnis existiert nicht.\n"},
        {"''", "Bitte wählen Sie zuerst ein Verzeichnis aus.\n"},
        {"", "Aufruf: fotokml-batch"},
        {"--bogus %D", "fotokml-batch: unbekanntes Argument „--bogus“"},
        {"%D %D", "fotokml-batch: unbekanntes Argument"},
    };
    for (const UnusableCase& c : cases) {
        std::string arguments = c.arguments;
        for (auto at = arguments.find("%D"); at != std::string::npos; at = arguments.find("%D")) {
            arguments.replace(at, 2, quoted(dir_.path()));
        }
        const Result result = runBatch(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_TRUE(result.err.starts_with(c.message)) << arguments << ": " << result.err;
        EXPECT_EQ(result.out, "") << arguments;
    }
}

TEST_F(BatchCommandTest, HelpExplainsUsage) {
    const Result result = runBatch("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("Aufruf: fotokml-batch [--recursive] VERZEICHNIS\n"));
    EXPECT_NE(result.out.find("Exit-Status"), std::string::npos);
}

}  // namespace
}  // namespace fotokml
