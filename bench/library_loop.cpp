// The conversion without the run around it: lists the folder like fotokml-batch, then for each
// photo, one after another on this one thread, reads its position (readImageGeoData) and writes
// its KML file (createKmlFile). No run queue, no pipeline, no hand-over of outcomes.
// Set against fotokml-batch on a warm cache, it gives what the run itself costs per photo.
//
// Usage: library_loop [--recursive] FOLDER

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "conversion/exif/image_geo_data.h"
#include "conversion/files/listing.h"
#include "conversion/kml/kml_file.h"

int main(int argc, char* argv[]) {
    bool recursive = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recursive") == 0) {
            recursive = true;
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        std::fputs("usage: library_loop [--recursive] FOLDER\n", stderr);
        return 2;
    }
    const std::vector<fotokml::ProcessedFile> photos =
        fotokml::listFilesRecursively(folder, recursive);

    std::size_t written = 0;
    std::size_t failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fotokml::ProcessedFile& photo : photos) {
        try {
            const auto geo = fotokml::readImageGeoData(photo.file);
            if (geo) {
                fotokml::createKmlFile(photo.file, geo->captureTime, geo->latitude, geo->longitude);
                ++written;
            }
        } catch (const std::exception&) {
            ++failed;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu photos, %zu written, %zu failed, %.3f s, %.0f photos/s\n", photos.size(),
                written, failed, seconds, static_cast<double>(photos.size()) / seconds);
    return 0;
}
