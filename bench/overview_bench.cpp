// The overview's figures. Lists FOLDER like fotokml-batch and takes each photo with a position as
// a written photo of a run (readImageGeoData), then:
//   - writes the overview of them to OUT (writeOverview, as fotokml-batch --overview does after its
//     run) and prints its photos/s and the process's peak memory;
//   - with --cold, drops the page cache (root) between the two, so that the photos are read from
//     the disk;
//   - with --paths, makes every photo's thumbnail one after another on this thread, both ways:
//     from the Exif thumbnail (photos that carry one large enough) and by reduced decoding of the
//     photo itself (every photo), and prints photos/s of each.
//
// Usage: overview_bench [--recursive] [--cold] [--paths] FOLDER OUT.kmz

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/listing.h"
#include "conversion/files/unique_fd.h"
#include "conversion/overview/overview_photo.h"
#include "conversion/overview/overview_writer.h"
#include "conversion/overview/thumbnail.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Makes the thumbnail of every photo of `photos` the one way; gives how many were made and the
// seconds taken.
std::pair<std::size_t, double> thumbnailLoop(const std::vector<std::string>& photos,
                                             bool embedded) {
    std::size_t made = 0;
    const auto start = Clock::now();
    for (const std::string& path : photos) {
        const fotokml::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
            continue;
        }
        try {
            const fotokml::ExifContents contents = fotokml::readExifContents(fd.get(), info, path);
            if (embedded && contents.thumbnail.empty()) {
                continue;
            }
            const auto thumbnail =
                fotokml::makeThumbnail(fd.get(), info, embedded ? contents.thumbnail : "",
                                       fotokml::detail::orientation(contents.tags));
            made += thumbnail ? 1 : 0;
        } catch (const std::exception&) {
        }
    }
    return {made, secondsSince(start)};
}

}  // namespace

int main(int argc, char* argv[]) {
    bool recursive = false;
    bool paths = false;
    bool cold = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recursive") == 0) {
            recursive = true;
        } else if (std::strcmp(argv[i], "--cold") == 0) {
            cold = true;
        } else if (std::strcmp(argv[i], "--paths") == 0) {
            paths = true;
        } else {
            arguments.emplace_back(argv[i]);
        }
    }
    if (arguments.size() != 2) {
        std::fputs("usage: overview_bench [--recursive] [--cold] [--paths] FOLDER OUT.kmz\n",
                   stderr);
        return 2;
    }
    std::vector<fotokml::ProcessedFile> records =
        fotokml::listFilesRecursively(arguments[0], recursive);
    std::vector<std::string> withPosition;
    for (fotokml::ProcessedFile& record : records) {
        try {
            if (const auto geo = fotokml::readImageGeoData(record.file)) {
                fotokml::setOutcome(record, fotokml::Outcome::Written,
                                    fotokml::Placemark{geo->latitude, geo->longitude, "photo"});
                withPosition.push_back(record.file);
            }
        } catch (const std::exception&) {
        }
    }

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    if (cold) {
        ::sync();
        std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w");
        if (drop == nullptr || std::fputs("3\n", drop) < 0 || std::fclose(drop) != 0) {
            std::fputs("overview_bench: cannot drop the page cache (root only)\n", stderr);
            return 1;
        }
    }
    const auto start = Clock::now();
    try {
        fotokml::writeOverview({arguments[1], arguments[0], false}, records);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const double seconds = secondsSince(start);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("overview of %zu photos: %.2f s, max RSS %ld MiB (%ld MiB before), %.0f photos/s\n",
                withPosition.size(), seconds, usage.ru_maxrss / 1024, before.ru_maxrss / 1024,
                static_cast<double>(withPosition.size()) / seconds);
    if (paths) {
        for (const bool embedded : {true, false}) {
            const auto [made, taken] = thumbnailLoop(withPosition, embedded);
            std::printf("%s: %zu thumbnails on one thread, %.0f photos/s\n",
                        embedded ? "embedded thumbnail" : "reduced decode", made,
                        static_cast<double>(made) / taken);
        }
    }
    return 0;
}
