#include "conversion/overview/overview_writer.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "conversion/files/file_error.h"
#include "conversion/files/platform_files.h"
#include "conversion/files/unique_fd.h"
#include "conversion/kml/kml_file.h"
#include "conversion/overview/camera_icon.h"
#include "conversion/overview/kmz_archive.h"
#include "conversion/overview/overview_document.h"
#include "conversion/overview/overview_photo.h"

namespace fotokml {

namespace {

std::string fileNameOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = path.find_last_of('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end)
                                      : path.substr(slash + 1, end - slash - 1);
}

}  // namespace

std::string folderName(const std::string& folder) {
    if (folder.empty()) {
        return folder;
    }
    const std::string name = fileNameOf(folder);
    return name.empty() ? "/" : name;
}

NewFileAccess overviewAccess(const std::vector<struct stat>& photos) {
    constexpr mode_t kRead = S_IRUSR | S_IRGRP | S_IROTH;
    constexpr mode_t kWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    if (photos.empty()) {
        return {kRead | kWrite, ::getegid(), ::geteuid()};
    }
    mode_t read = kRead;
    bool oneGroup = true;
    bool oneOwner = true;
    for (const struct stat& photo : photos) {
        read &= photo.st_mode;
        oneGroup = oneGroup && photo.st_gid == photos.front().st_gid;
        oneOwner = oneOwner && photo.st_uid == photos.front().st_uid;
    }
    if (!oneGroup) {
        read &= ~S_IRGRP;
    }
    return {read | kWrite, photos.front().st_gid, oneOwner ? photos.front().st_uid : ::geteuid()};
}

OverviewResult writeOverview(const OverviewRequest& request,
                             const std::vector<ProcessedFile>& records, std::stop_token stop,
                             const OverviewProgress& progress) {
    const std::string& path = request.kmzPath;
    try {
        std::size_t total = 0;
        for (const ProcessedFile& record : records) {
            total += record.outcome == Outcome::Written && record.placemark ? 1 : 0;
        }
        std::vector<OverviewPhoto> photos;
        std::vector<struct stat> statuses;
        for (const ProcessedFile& record : records) {
            if (record.outcome != Outcome::Written || !record.placemark) {
                continue;
            }
            if (stop.stop_requested()) {
                return OverviewResult::Stopped;
            }
            struct stat status {};
            photos.push_back(readOverviewPhoto(record.file, *record.placemark, status));
            statuses.push_back(status);
            if (progress) {
                progress(photos.size(), total);
            }
        }
        photos = inTimeOrder(std::move(photos));

        std::vector<ArchiveEntry> entries;
        entries.push_back(
            {"doc.kml", overviewDocument(folderName(request.folder), photos, request.track), true});
        entries.push_back({kIconEntryName, cameraIconPng(), false});
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (photos[i].thumbnail) {
                entries.push_back(
                    {thumbnailEntryName(i), std::move(photos[i].thumbnail->jpeg), false});
            }
        }
        std::string archive;
        try {
            archive = kmzArchive(entries);
        } catch (const ArchiveError& error) {
            throw FileError(kWriteStep, path, error.what());
        }
        entries.clear();

        if (stop.stop_requested()) {
            return OverviewResult::Stopped;
        }
        const UniqueFd folder = openFolder(detail::photoFolder(path));
        if (!folder.valid()) {
            throw FileError(kCreateStep, path, systemErrorText(errno));
        }
        writeFileAtomically(folder.get(), fileNameOf(path), path, archive,
                            overviewAccess(statuses));
        return OverviewResult::Written;
    } catch (const std::bad_alloc&) {
        throw FileError(kWriteStep, path, kOutOfMemoryReason);
    }
}

}  // namespace fotokml
