/*
 * Converts one photo: opens it relative to its folder's descriptor, reads the position from its
 * Exif tags, determines the time and writes the KML file. Exceptions from these steps become a
 * failed outcome, so one bad photo does not end the run. A single fstat result serves the reading,
 * the time and the writing.
 */
#include "conversion/run/photo_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "conversion/exif/errors.h"
#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"
#include "conversion/kml/kml_file.h"
#include "conversion/processed_file.h"

namespace fotokml {

namespace {

// A failed photo's outcome. Where no memory is left, not even for the text, or `reason` is null,
// it fails for want of memory.
PhotoOutcome failed(const char* reason) noexcept {
    PhotoOutcome outcome;
    outcome.kind = Outcome::Failed;
    if (reason != nullptr) {
        try {
            outcome.failure = reason;
            return outcome;
        } catch (...) {
            outcome.failure.clear();
        }
    }
    outcome.fixedFailure = kOutOfMemoryReason;
    return outcome;
}

}  // namespace

PhotoOutcome convertPhoto(const PhotoListing& listing, FolderCursor& folders, std::size_t index) {
    const std::string& path = listing.records[index].file;
    try {
        const ListedPhoto& photo = listing.photos[index];
        const int folderFd = folders.descriptor(photo.folder);
        // O_NOFOLLOW makes a symbolic link in the photo's place fail with ELOOP, which gets its
        // own message below; O_NONBLOCK keeps a FIFO there from blocking the open. Only the path
        // from nameStart on is passed, as openat resolves it from the folder.
        const UniqueFd file(::openat(folderFd, path.c_str() + photo.nameStart,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) {
            if (errno == ELOOP) {
                throw FileError("Datei %1 wird nicht gelesen", path,
                                "An ihrer Stelle steht eine symbolische Verknüpfung");
            }
            throw FileError(kOpenStep, path, systemErrorText(errno));
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            throw FileError(kOpenStep, path, systemErrorText(errno));
        }
        const std::optional<ImageGeoData> geo =
            imageGeoDataFromTags(readExifTags(file.get(), info, path));
        // A missing position is an ordinary result, not a failure, and leaves before any KML file
        // is made.
        if (!geo) {
            return {Outcome::NoGeoData, {}, {}};
        }
        const LocalDateTime dateTime = placemarkTime(geo->captureTime, info, path);
        // Made before the file is written: once it is, nothing may fail for want of memory.
        Placemark placemark{geo->latitude, geo->longitude, dateText(dateTime)};
        createKmlFileIn(folderFd, path, dateTime, geo->latitude, geo->longitude,
                        randomMarkerNumber(), info);
        return {Outcome::Written, {}, std::move(placemark)};
    } catch (const std::bad_alloc&) {
        // Stands before the std::exception handler, which would match too and copy the error's
        // text; null skips that copy, which needs memory just when there is none.
        return failed(nullptr);
    } catch (const std::exception& error) {
        return failed(error.what());
    } catch (...) {
        return failed(kUnknownFailureReason);
    }
}

}  // namespace fotokml
