// The cost of one rebuild of the window's display list: builds N photo records (mixed outcomes,
// realistic paths) and times fotokml::displayOrder over them. For scale it also times a plain copy
// of the records, which a list that copied records instead of positions would pay.
//
// Usage: display_list_bench [RECORDS]   (default 100000)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display_list.h"
#include "processed_file.h"

namespace {

constexpr int kRuns = 31;

std::vector<fotokml::ProcessedFile> makeRecords(std::size_t count) {
    std::vector<fotokml::ProcessedFile> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        fotokml::ProcessedFile record;
        record.file = "/Users/anna/Bilder/Urlaub " + std::to_string(2000 + i % 24) + "/Tag " +
                      std::to_string(1 + i / 1000 % 28) + "/IMG_" + std::to_string(10000 + i) +
                      ".JPG";
        // 90 % written, 9 % without geodata, 1 % failed, interleaved as a real run leaves them.
        if (i % 100 == 37) {
            record.message = fotokml::kStatusFailurePrefix +
                             QStringLiteral("Datei kann nicht geöffnet werden: Zugriff verweigert");
        } else if (i % 11 == 5) {
            record.message = fotokml::kStatusNoGeoData;
        } else {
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
        work();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::vector<fotokml::ProcessedFile> files = makeRecords(count);

    std::size_t checksum = 0;
    const std::vector<double> order = timeRuns([&] {
        const std::vector<std::uint32_t> positions = fotokml::displayOrder(files);
        checksum += positions.size() + (positions.empty() ? 0 : positions.front());
    });
    const std::vector<double> copy = timeRuns([&] {
        const std::vector<fotokml::ProcessedFile> copied = files;
        checksum += copied.size();
    });
    std::printf(
        "displayOrder over %zu records: %.3f ms median (min %.3f ms, %d runs); "
        "copying the records: %.3f ms median [%zu]\n",
        count, order[order.size() / 2], order.front(), kRuns, copy[copy.size() / 2], checksum);
    return 0;
}
