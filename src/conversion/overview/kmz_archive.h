#pragma once

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace fotokml {

// Bytes of an archive entry that lie in an open file: `size` bytes from `offset` of `fd`.
struct FileRange {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// One file of a KMZ archive: its name inside the archive, its bytes (in memory, or in a file
// that is read only while the archive is written), and whether it is deflated (text) or stored as
// it is (images, which compression does not shrink).
struct ArchiveEntry {
    std::string name;
    std::variant<std::string, FileRange> content;
    bool compressed = false;
};

// A failure of libzip while the archive is put together; the text is German.
class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes the ZIP archive (PKWARE APPNOTE) of `entries` (one or more: libzip writes no empty
// archive), in their order, by libzip into the open, empty, seekable file `fd`: a KMZ file when
// the first entry is "doc.kml" (KML 2.2, OGC 07-147r2, annex C: the first .kml file of the archive
// is the one that is read). The entries are read one after another while they are written, so
// that memory holds no more than libzip's buffers. Gives 0, the errno of a failed read or write,
// or ECANCELED when `stop` was requested meanwhile. Throws ArchiveError with libzip's reason for
// any other failure, std::bad_alloc when memory runs out.
int writeKmzArchive(int fd, const std::vector<ArchiveEntry>& entries, std::stop_token stop = {});

}  // namespace fotokml
