/*
 * Lets libzip build the archive through two callback sources: outputCommand writes into the
 * caller's descriptor, inputCommand reads a range of an open file. The loop over the entries
 * merely registers them; their bytes are read, compressed and written inside zip_close, so the
 * entries, their descriptors and the OutputFile must live until then. A failed read or write
 * leaves its errno in OutputFile::systemError, which becomes the return value, while other
 * failures turn into exceptions.
 */
#include "conversion/overview/kmz_archive.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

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

// Drops an archive without writing it, which is what should happen when an exception leaves
// writeKmzArchive.
struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

struct FreeSource {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, FreeSource>;

// The archive's file as libzip's writable source: an empty archive to begin with, then written
// and sought in place. libzip makes no copy of its own and renames nothing; the caller's file is
// the archive.
struct OutputFile {
    int fd;
    std::stop_token stop;
    zip_uint64_t position = 0;
    // The end of the bytes written so far, which seeks relative to the end need.
    zip_uint64_t end = 0;
    // Set by writeOutput and, through RangeInput::systemError, by readRange; 0 means that neither
    // has failed.
    int systemError = 0;
    ErrorText error;
};

zip_int64_t fail(zip_error_t& error, int zipError, int systemError) {
    zip_error_set(&error, zipError, systemError);
    return -1;
}

// Writes the whole block or fails, and moves the position after success alone. The stop request is
// looked at before each block, which is how a cancellation takes effect in the midst of zip_close.
zip_int64_t writeOutput(OutputFile& out, const void* data, zip_uint64_t length) {
    if (out.stop.stop_requested()) {
        out.systemError = ECANCELED;
        return fail(out.error.error, ZIP_ER_WRITE, ECANCELED);
    }
    const auto* bytes = static_cast<const char*>(data);
    zip_uint64_t written = 0;
    while (written < length) {
        // pwrite may take fewer bytes than asked: if 60 of 100 are written, the next turn writes
        // 40 from position + 60.
        const ssize_t n = ::pwrite(out.fd, bytes + written, length - written,
                                   static_cast<off_t>(out.position + written));
        if (n < 0) {
            // A signal came before anything was written; the same write is tried again.
            if (errno == EINTR) {
                continue;
            }
            out.systemError = errno;
            return fail(out.error.error, ZIP_ER_WRITE, errno);
        }
        written += static_cast<zip_uint64_t>(n);
    }
    out.position += length;
    out.end = std::max(out.end, out.position);
    return static_cast<zip_int64_t>(length);
}

// Answers libzip's requests on the output. The state is the OutputFile on the stack of
// writeKmzArchive, hence ZIP_SOURCE_FREE has nothing to free.
zip_int64_t outputCommand(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& out = *static_cast<OutputFile*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: {
            // The archive that is there before: none, an empty file.
            auto* status = static_cast<zip_stat_t*>(data);
            zip_stat_init(status);
            status->size = 0;
            status->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        // Nothing to do for these: the old archive counts as empty, so a read gives 0 bytes, and
        // new bytes already stand in their final place, so a commit moves nothing. A rollback
        // leaves what was written in the file; the caller has to deal with a partial archive.
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            out.position = 0;
            out.end = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return writeOutput(out, data, length);
        case ZIP_SOURCE_SEEK_WRITE: {
            // Decodes libzip's offset and origin, and rejects a target before the start or beyond
            // `end`.
            const zip_int64_t position = zip_source_seek_compute_offset(out.position, out.end, data,
                                                                        length, &out.error.error);
            if (position < 0) {
                return -1;
            }
            out.position = static_cast<zip_uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(out.position);
        case ZIP_SOURCE_ERROR:
            // After a callback has returned -1, libzip asks for the reason with this command, so
            // each failing path must set the error first.
            return zip_error_to_data(&out.error.error, data, length);
        default:
            return fail(out.error.error, ZIP_ER_OPNOTSUPP, 0);
    }
}

// An entry's bytes read from their file while libzip writes the entry.
struct RangeInput {
    FileRange range;
    zip_uint64_t position = 0;
    int* systemError;
    ErrorText error;
};

zip_int64_t readRange(RangeInput& in, void* data, zip_uint64_t length) {
    // Keeps the read inside the range: with size 100 and position 90, a request for 64 bytes gives
    // 10. At the end it gives 0, which libzip takes as the end of the entry.
    const zip_uint64_t wanted = std::min(length, in.range.size - in.position);
    auto* bytes = static_cast<char*>(data);
    zip_uint64_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(in.range.fd, bytes + done, wanted - done,
                                  static_cast<off_t>(in.range.offset + in.position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes comes before the promised size is reached, so it has to count as a
        // failure; otherwise the loop would not end.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;  // the file has shrunk
            *in.systemError = error;
            return fail(in.error.error, ZIP_ER_READ, error);
        }
        done += static_cast<zip_uint64_t>(n);
    }
    in.position += done;
    return static_cast<zip_int64_t>(done);
}

// Answers libzip's requests on one entry's range. The state is a RangeInput on the heap that
// belongs to the source.
zip_int64_t inputCommand(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* in = static_cast<RangeInput*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_OPEN:
            // Each opening starts over, so the source can be read more than once.
            in->position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return readRange(*in, data, length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* status = static_cast<zip_stat_t*>(data);
            zip_stat_init(status);
            status->size = in->range.size;
            status->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&in->error.error, data, length);
        case ZIP_SOURCE_FREE:
            delete in;
            return 0;
        default:
            return fail(in->error.error, ZIP_ER_OPNOTSUPP, 0);
    }
}

// Makes the source for one entry, or gives null with the reason in `error`. The 0 passed for a
// buffer tells libzip not to free the string's memory, which stays with the entry.
zip_source_t* entrySource(const ArchiveEntry& entry, int* systemError, zip_error_t* error) {
    if (const auto* bytes = std::get_if<std::string>(&entry.content)) {
        // The bytes outlive the archive: libzip reads them only when it is closed.
        return zip_source_buffer_create(bytes->data(), bytes->size(), 0, error);
    }
    auto input = std::make_unique<RangeInput>();
    input->range = std::get<FileRange>(entry.content);
    // Points at the output's field, so that failed reads and writes reach the caller the same way.
    input->systemError = systemError;
    zip_source_t* source = zip_source_function_create(inputCommand, input.get(), error);
    if (source != nullptr) {
        input.release();  // the source frees it
    }
    return source;
}

}  // namespace

int writeKmzArchive(int fd, const std::vector<ArchiveEntry>& entries, std::stop_token stop) {
    OutputFile out{fd, std::move(stop), 0, 0, 0, {}};
    ErrorText error;
    const Source output(zip_source_function_create(outputCommand, &out, &error.error));
    if (!output) {
        error.raise();
    }
    // Declared after `output` and `out`, and therefore destroyed before them: discarding the
    // archive may still call into both.
    Archive archive(zip_open_from_source(output.get(), ZIP_CREATE | ZIP_TRUNCATE, &error.error));
    if (!archive) {
        error.raise();
    }
    // The archive takes a reference of its own and gives it back when it is closed or discarded.
    zip_source_keep(output.get());
    // For calls on the open archive the reason lies in the archive itself, not in `error`.
    const auto raise = [&archive]() {
        throw ArchiveError(kArchiveFailure + std::string(zip_strerror(archive.get())));
    };
    for (const ArchiveEntry& entry : entries) {
        zip_source_t* content = entrySource(entry, &out.systemError, &error.error);
        if (content == nullptr) {
            error.raise();
        }
        // The archive takes over the content on success alone, so a failure must free it here.
        // Without an overwrite flag, a name that is already in the archive is such a failure.
        const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), content, 0);
        if (index < 0) {
            zip_source_free(content);
            raise();
        }
        // The content belongs to the archive by now; freeing it on this path would free it twice.
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
            raise();
        }
    }
    // A failed close leaves the archive allocated, so its error can still be read below and the
    // unique_ptr then discards it.
    if (zip_close(archive.get()) != 0) {
        // Checked first, because a failed read or write and a cancellation also appear as libzip
        // errors, yet are to be returned and not thrown.
        if (out.systemError != 0) {
            return out.systemError;
        }
        if (zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_MEMORY) {
            throw std::bad_alloc();
        }
        raise();
    }
    archive.release();  // closed: zip_close has freed it
    return 0;
}

}  // namespace fotokml
