#include "conversion/overview/overview_writer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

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

// The thumbnails made so far and then doc.kml, kept in a scratch file beside the overview rather
// than in memory: doc.kml, the archive's first entry, can be written only once it is known which
// photos have a thumbnail. Pieces appended one after another by one thread lie one after another.
class ThumbnailSpool {
  public:
    ThumbnailSpool(int folderFd, const std::string& path) : fd_(createScratchFile(folderFd)) {
        if (!fd_.valid()) {
            throw FileError(kCreateStep, path, systemErrorText(errno));
        }
    }

    int fd() const { return fd_.get(); }

    // Appends `bytes`; gives where they lie, or the errno of the failed write.
    std::variant<FileRange, int> append(std::string_view bytes) {
        std::uint64_t offset = 0;
        {
            const std::lock_guard lock(mutex_);
            offset = end_;
            end_ += bytes.size();
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno;
            }
            done += static_cast<std::size_t>(n);
        }
        return FileRange{fd_.get(), offset, bytes.size()};
    }

  private:
    UniqueFd fd_;
    std::mutex mutex_;
    std::uint64_t end_ = 0;
};

// One written photo of the run as the overview has read it again.
struct GatheredPhoto {
    OverviewPhoto photo;
    struct stat status {};
    std::optional<FileRange> thumbnail;
};

// Photos read side by side: reading them is mostly waiting for the file and decoding pictures.
unsigned readerCount(std::size_t photos) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(photos, std::clamp(cores, 2u, 8u)));
}

// Reads every photo of `records` again, on a few threads, and puts its thumbnail into `spool`.
// The calling thread tells `progress`. Gives nothing when `stop` came first; throws FileError when
// the spool cannot be written, std::bad_alloc when memory runs out.
std::optional<std::vector<GatheredPhoto>> gatherPhotos(
    const std::vector<const ProcessedFile*>& records, ThumbnailSpool& spool,
    const std::string& path, std::stop_token stop, const OverviewProgress& progress) {
    std::vector<GatheredPhoto> gathered(records.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t done = 0;
    std::exception_ptr failure;
    const auto work = [&](std::stop_token threadStop) {
        while (!threadStop.stop_requested()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= records.size()) {
                return;
            }
            try {
                GatheredPhoto& photo = gathered[i];
                photo.photo =
                    readOverviewPhoto(records[i]->file, *records[i]->placemark, photo.status);
                if (photo.photo.thumbnail) {
                    const auto place = spool.append(photo.photo.thumbnail->jpeg);
                    if (const int* error = std::get_if<int>(&place)) {
                        throw FileError(kWriteStep, path, systemErrorText(*error));
                    }
                    photo.thumbnail = std::get<FileRange>(place);
                    // Its bytes are in the spool now; a move of an empty string would keep the
                    // buffer.
                    std::string().swap(photo.photo.thumbnail->jpeg);
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                failure = failure ? failure : std::current_exception();
                next = records.size();
            }
            {
                const std::lock_guard lock(mutex);
                ++done;
            }
            changed.notify_all();
        }
    };
    {
        std::vector<std::jthread> readers;
        std::stop_source readersStop;
        const std::stop_callback forward(stop, [&readersStop] { readersStop.request_stop(); });
        for (unsigned i = 0; i < readerCount(records.size()); ++i) {
            readers.emplace_back(work, readersStop.get_token());
        }
        std::unique_lock lock(mutex);
        std::size_t told = 0;
        while (done < records.size() && !failure) {
            // A stop ends the wait; the readers finish the photo in hand and end.
            if (!changed.wait(lock, stop, [&] { return done != told || failure; })) {
                break;
            }
            told = done;
            if (progress && !failure) {
                lock.unlock();
                progress(told, records.size());
                lock.lock();
            }
        }
        lock.unlock();
        // Readers that wait for nothing end once the list is used up or the stop has come.
        readersStop.request_stop();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    return gathered;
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
        std::vector<const ProcessedFile*> written;
        for (const ProcessedFile& record : records) {
            if (record.outcome == Outcome::Written && record.placemark) {
                written.push_back(&record);
            }
        }
        const UniqueFd folder = openFolder(detail::photoFolder(path));
        if (!folder.valid()) {
            throw FileError(kCreateStep, path, systemErrorText(errno));
        }
        ThumbnailSpool spool(folder.get(), path);
        std::optional<std::vector<GatheredPhoto>> gathered =
            gatherPhotos(written, spool, path, stop, progress);
        if (!gathered) {
            return OverviewResult::Stopped;
        }

        std::vector<OverviewPhoto> unordered;
        unordered.reserve(gathered->size());
        for (GatheredPhoto& photo : *gathered) {
            unordered.push_back(std::move(photo.photo));
        }
        std::vector<OverviewPhoto> photos;
        std::vector<struct stat> statuses;
        // doc.kml and the icon first, then the thumbnails in the placemarks' order. doc.kml too
        // waits in the scratch file: at many thousand photos it is larger than all else in memory.
        std::vector<ArchiveEntry> entries(2);
        for (const std::size_t i : timeOrder(unordered)) {
            photos.push_back(std::move(unordered[i]));
            statuses.push_back((*gathered)[i].status);
            if (const auto& thumbnail = (*gathered)[i].thumbnail) {
                entries.push_back({thumbnailEntryName(photos.size() - 1), *thumbnail, false});
            }
        }
        FileRange document{spool.fd(), 0, 0};
        writeOverviewDocument(
            folderName(request.folder), photos, request.track, [&](std::string_view piece) {
                const auto place = spool.append(piece);
                if (const int* error = std::get_if<int>(&place)) {
                    throw FileError(kWriteStep, path, systemErrorText(*error));
                }
                const FileRange& range = std::get<FileRange>(place);
                document.offset = document.size == 0 ? range.offset : document.offset;
                document.size += range.size;
            });
        entries[0] = {"doc.kml", document, true};
        entries[1] = {kIconEntryName, cameraIconPng(), false};
        if (stop.stop_requested()) {
            return OverviewResult::Stopped;
        }
        try {
            writeFileAtomically(
                folder.get(), fileNameOf(path), path,
                [&](int fd) {
                    try {
                        return writeKmzArchive(fd, entries, stop);
                    } catch (const ArchiveError& error) {
                        throw FileError(kWriteStep, path, error.what());
                    }
                },
                overviewAccess(statuses));
        } catch (const FileError&) {
            if (stop.stop_requested()) {
                return OverviewResult::Stopped;
            }
            throw;
        }
        return OverviewResult::Written;
    } catch (const std::bad_alloc&) {
        throw FileError(kWriteStep, path, kOutOfMemoryReason);
    }
}

}  // namespace fotokml
