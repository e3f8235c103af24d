#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace fotokml {

// One file of a KMZ archive: its name inside the archive, its bytes, and whether it is deflated
// (text) or stored as it is (images, which compression does not shrink).
struct ArchiveEntry {
    std::string name;
    std::string content;
    bool compressed = false;
};

// A failure of libzip while the archive is put together; the text is German.
class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The ZIP archive (PKWARE APPNOTE) of `entries` (one or more: libzip writes no empty archive), in
// their order, built in memory by libzip: a KMZ
// file when the first entry is "doc.kml" (KML 2.2, OGC 07-147r2, annex C: the first .kml file of
// the archive is the one that is read). Throws ArchiveError with libzip's reason, std::bad_alloc
// when memory runs out.
std::string kmzArchive(const std::vector<ArchiveEntry>& entries);

}  // namespace fotokml
