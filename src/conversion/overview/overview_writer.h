#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "conversion/files/atomic_write.h"
#include "conversion/processed_file.h"

namespace fotokml {

// What the overview of a run is asked for: where it goes, the chosen folder (the Document is
// named after its last name) and whether it draws the track.
struct OverviewRequest {
    std::string kmzPath;
    std::string folder;
    bool track = false;
};

enum class OverviewResult { Written, Stopped };

// Told how many of the overview's photos are done, of how many; called on the writing thread,
// from time to time and once at the end.
using OverviewProgress = std::function<void(std::size_t done, std::size_t total)>;

// The German reason of an overview that a stop kept from being written.
inline constexpr const char* kOverviewStoppedReason = "Abgebrochen";

// Writes the overview of a run as one KMZ file: doc.kml (writeOverviewDocument) first, the icon and
// the thumbnails, with a placemark for each written record of `records`. Each photo is read once
// more (readOverviewPhoto), a few side by side; their thumbnails wait in a scratch file beside the
// overview, so that memory holds only those in hand. The archive is written like a KML file: whole
// or not at all, never through a symbolic link (writeFileAtomically), readable only by whom all of
// its photos are (overviewAccess). `stop` ends the work at the next photo or while the archive is
// written: a stop leaves no file and gives Stopped. `progress` hears how many photos are read.
//
// Throws FileError naming the step, the path and the German reason.
OverviewResult writeOverview(const OverviewRequest& request,
                             const std::vector<ProcessedFile>& records, std::stop_token stop = {},
                             const OverviewProgress& progress = {});

// The access of the overview of photos of the status `photos`: the read permissions that all of
// them give, the group and owner that all of them share (else no group read, and the running
// user), writable as any new file.
NewFileAccess overviewAccess(const std::vector<struct stat>& photos);

// The last name of a folder path: "Urlaub" for "/home/a/Urlaub/"; "/" for the root.
std::string folderName(const std::string& folder);

}  // namespace fotokml
