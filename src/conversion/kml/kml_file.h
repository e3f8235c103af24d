#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "conversion/files/atomic_write.h"
#include "conversion/local_date_time.h"

namespace fotokml {

// Where createKmlFile takes its two values that do not follow from its inputs. The defaults draw
// a fresh random marker number per file and read the photo's modification time from the file
// system; tests put fixed values in their place.
struct KmlFileSources {
    // A whole number from 0 to 999999.
    std::function<int()> markerNumber;
    // The photo's last-modification time as a local time; throws FileError on failure.
    std::function<LocalDateTime(const std::string& photoPath)> modificationTime;

    static KmlFileSources system();
};

// Writes the KML placemark file of a photo beside it: the photo's base name with ".kml", holding
// one placemark at the position, named by the capture time or else the photo's modification time.
// The file appears whole or not at all, and an existing file of that name is replaced, never
// written (see writeFileAtomically); a symbolic link or anything else that is not a regular file
// at that path is left alone and the call fails. A new file is readable by no one who may not read
// the photo, since it tells where the photo was taken. Blocks until the file is in place. Throws
// FileError naming the failed step, the path and the reason.
void createKmlFile(const std::string& photoPath, const std::optional<LocalDateTime>& captureTime,
                   double latitude, double longitude,
                   const KmlFileSources& sources = KmlFileSources::system());

// The same for a photo whose folder is open as `folderFd`, named by `dateTime` (the capture time,
// or else the modification time that the caller read from the open photo); `photo` is the
// photo's status.
void createKmlFileIn(int folderFd, const std::string& photoPath, const LocalDateTime& dateTime,
                     double latitude, double longitude, int markerNumber, const struct stat& photo);

// The access of a new KML file: the photo's read permissions for the photo's group and the rest,
// and writable as any new file (less the umask).
NewFileAccess kmlFileAccess(const struct stat& photo);

// A fresh marker number from 0 to 999999.
int randomMarkerNumber();

// The photo's last-modification time as a local time of this machine's zone.
LocalDateTime fileModificationTime(const std::string& path);

// The modification time in a file's status as a local time; `path` names it in messages.
LocalDateTime modificationTimeOf(const struct stat& info, const std::string& path);

namespace detail {

// The folder of a photo path: the text before the last run of "/" between two other characters;
// "/" for a file in the root folder.
std::string photoFolder(const std::string& photoPath);
// The last name of the path without its last extension; a name whose only dot leads keeps it.
std::string baseName(const std::string& photoPath);
std::string kmlPath(const std::string& photoPath);
// "yyyy-MM-dd HH:mm" with ASCII digits; the year without sign, at least four digits.
std::string dateText(const LocalDateTime& time);
// The whole document, as createKmlFile writes it.
std::string kmlDocument(const std::string& photoPath, const LocalDateTime& dateTime,
                        int markerNumber, double latitude, double longitude);

}  // namespace detail

}  // namespace fotokml
