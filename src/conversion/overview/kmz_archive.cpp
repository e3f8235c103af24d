#include "conversion/overview/kmz_archive.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace fotokml {

namespace {

constexpr const char* kArchiveFailure = "Das KMZ-Archiv kann nicht erstellt werden: ";

struct ErrorText {
    ErrorText() { zip_error_init(&error); }
    ~ErrorText() { zip_error_fini(&error); }
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;

    [[noreturn]] void raise() {
        throw ArchiveError(kArchiveFailure + std::string(zip_error_strerror(&error)));
    }

    zip_error_t error;
};

struct FreeSource {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, FreeSource>;

struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

[[noreturn]] void raiseFrom(zip_t* archive) {
    throw ArchiveError(kArchiveFailure + std::string(zip_strerror(archive)));
}

[[noreturn]] void raiseFrom(zip_source_t* source) {
    throw ArchiveError(kArchiveFailure + std::string(zip_error_strerror(zip_source_error(source))));
}

// The bytes that a buffer source holds once its archive is closed.
std::string contentOf(zip_source_t* buffer) {
    if (zip_source_open(buffer) < 0) {
        raiseFrom(buffer);
    }
    std::string bytes;
    const bool read = [&] {
        if (zip_source_seek(buffer, 0, SEEK_END) < 0) {
            return false;
        }
        const zip_int64_t size = zip_source_tell(buffer);
        if (size < 0 || zip_source_seek(buffer, 0, SEEK_SET) < 0) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size));
        return zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) == size;
    }();
    zip_source_close(buffer);
    if (!read) {
        raiseFrom(buffer);
    }
    return bytes;
}

}  // namespace

std::string kmzArchive(const std::vector<ArchiveEntry>& entries) {
    ErrorText error;
    const Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error.error));
    if (!buffer) {
        error.raise();
    }
    Archive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error.error));
    if (!archive) {
        error.raise();
    }
    // The archive takes a reference of its own, and gives it back when it is closed or discarded;
    // `buffer` keeps the written bytes beyond that.
    zip_source_keep(buffer.get());
    for (const ArchiveEntry& entry : entries) {
        // The entries' bytes outlive the archive: libzip reads them only when it is closed.
        zip_source_t* content =
            zip_source_buffer(archive.get(), entry.content.data(), entry.content.size(), 0);
        if (content == nullptr) {
            raiseFrom(archive.get());
        }
        const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), content, 0);
        if (index < 0) {
            zip_source_free(content);
            raiseFrom(archive.get());
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
            raiseFrom(archive.get());
        }
    }
    if (zip_close(archive.get()) != 0) {
        raiseFrom(archive.get());
    }
    archive.release();  // closed: zip_close has freed it
    return contentOf(buffer.get());
}

}  // namespace fotokml
