// The cost of the window's result list at many records: builds N photo records (mixed outcomes,
// realistic paths, failures whose reason wraps over two rows) and times
//  - displayOrder alone, and for scale a plain copy of the records, which a list that copied
//    records instead of positions would pay;
//  - a rebuild as the screen does it at every redraw of a run: the display order, the summary
//    line, the model's update and the repaint of the lines in view;
//  - scrolling: one notch of the wheel, one page, and a jump to anywhere in the list, each with
//    its repaint.
// The list is the real view at the size it has in the window, on Qt's offscreen platform.
//
// Usage: display_list_bench [RECORDS]   (default 100000)

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "conversion/processed_file.h"
#include "ui/color_scheme.h"
#include "ui/display_list.h"
#include "ui/list_summary.h"
#include "ui/my_app.h"
#include "ui/result_line_delegate.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"

namespace {

constexpr int kRuns = 31;

std::vector<fotokml::ProcessedFile> makeRecords(std::size_t count) {
    std::vector<fotokml::ProcessedFile> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        fotokml::ProcessedFile record{"/Users/anna/Bilder/Urlaub " + std::to_string(2000 + i % 24) +
                                      "/Tag " + std::to_string(1 + i / 1000 % 28) + "/IMG_" +
                                      std::to_string(10000 + i) + ".JPG"};
        // 90 % written, 9 % without geodata, 1 % failed, interleaved as a real run leaves them.
        if (i % 100 == 37) {
            record.outcome = fotokml::Outcome::Failed;
            record.message = fotokml::kStatusFailurePrefix + QStringLiteral("Datei „") +
                             QString::fromStdString(record.file) +
                             QStringLiteral("“ kann nicht geöffnet werden: Zugriff verweigert");
        } else if (i % 11 == 5) {
            record.outcome = fotokml::Outcome::NoGeoData;
            record.message = fotokml::kStatusNoGeoData;
        } else {
            record.outcome = fotokml::Outcome::Written;
            record.success = true;
            record.message = fotokml::kStatusSuccess;
        }
        files.push_back(std::move(record));
    }
    return files;
}

template <typename Work>
std::vector<double> timeRuns(Work work) {
    std::vector<double> milliseconds;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work(run);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds;
}

void print(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%-52s %8.3f ms median (min %.3f ms, max %.3f ms, %d runs)\n", what,
                milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back(),
                kRuns);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    QApplication application(argc, argv);
    fotokml::MyApp::setUp(application);
    const std::vector<fotokml::ProcessedFile> files = makeRecords(count);
    std::printf("%zu records\n", count);

    std::size_t checksum = 0;
    print("displayOrder", timeRuns([&](int) {
              const std::vector<std::uint32_t> positions = fotokml::displayOrder(files);
              checksum += positions.size() + (positions.empty() ? 0 : positions.front());
          }));
    print("copying the records", timeRuns([&](int) {
              const std::vector<fotokml::ProcessedFile> copied = files;
              checksum += copied.size();
          }));

    // The list as the window has it at its first size.
    fotokml::ResultListModel model(files, fotokml::appColorScheme().error);
    fotokml::ResultListView view;
    view.setItemDelegate(new fotokml::ResultLineDelegate(&view));
    view.setModel(&model);
    view.resize(862, 330);
    view.show();
    QApplication::processEvents();
    model.setOrder(fotokml::displayOrder(files));
    QApplication::processEvents();

    print("summary line", timeRuns([&](int) {
              checksum += static_cast<std::size_t>(fotokml::listSummary(files).size());
          }));
    std::vector<std::uint32_t> order = fotokml::displayOrder(files);
    print("model update and repaint", timeRuns([&](int) {
              model.setOrder(order);
              view.viewport()->repaint();
          }));
    print("rebuild: order, summary, model update, repaint", timeRuns([&](int) {
              checksum += static_cast<std::size_t>(fotokml::listSummary(files).size());
              model.setOrder(fotokml::displayOrder(files));
              view.viewport()->repaint();
          }));

    QScrollBar* bar = view.verticalScrollBar();
    print("scroll one wheel notch (3 lines), repaint", timeRuns([&](int) {
              bar->setValue(bar->value() + 3 * bar->singleStep());
              view.viewport()->repaint();
          }));
    print("scroll one page, repaint", timeRuns([&](int) {
              bar->setValue(bar->value() + bar->pageStep());
              view.viewport()->repaint();
          }));
    std::mt19937 random(1);
    print("jump anywhere (scroll bar dragged), repaint", timeRuns([&](int) {
              bar->setValue(std::uniform_int_distribution<int>(0, bar->maximum())(random));
              view.viewport()->repaint();
          }));
    view.resize(700, 330);
    print("resize (all line heights change), repaint", timeRuns([&](int run) {
              view.resize(run % 2 == 0 ? 862 : 700, 330);
              view.viewport()->repaint();
          }));
    std::printf("[%zu]\n", checksum);
    return 0;
}
