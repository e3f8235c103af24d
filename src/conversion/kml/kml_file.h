#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "conversion/files/atomic_write.h"
#include "conversion/local_date_time.h"

namespace fotokml {

// Writes the KML placemark file of a photo beside it: the photo's base name with ".kml", holding
// one placemark at the position, named by the capture time or else the photo's modification time,
// with a fresh marker number. The photo's folder is opened by its path and the photo's status
// taken by it; the rest is createKmlFileIn. Throws FileError naming the failed step, the path and
// the reason; a photo that has gone gets no KML file.
void createKmlFile(const std::string& photoPath, const std::optional<LocalDateTime>& captureTime,
                   double latitude, double longitude);

// Writes the KML placemark file of the photo `photoPath`, whose folder is open as `folderFd` and
// whose status is `photo`, named by `dateTime` (see placemarkTime). The file appears whole or not
// at all, and an existing file of that name is replaced, never written (see writeFileAtomically);
// a symbolic link or anything else that is not a regular file at that path is left alone and the
// call fails. A new file is readable by no one who may not read the photo, since it tells where
// the photo was taken. Blocks until the file is in place. Throws FileError naming the failed step,
// the path and the reason.
void createKmlFileIn(int folderFd, const std::string& photoPath, const LocalDateTime& dateTime,
                     double latitude, double longitude, int markerNumber, const struct stat& photo);

// The time that names a photo's placemark: its capture time, or else the modification time in its
// status `photo` as a local time; `photoPath` names it in messages.
LocalDateTime placemarkTime(const std::optional<LocalDateTime>& captureTime,
                            const struct stat& photo, const std::string& photoPath);

// The access of a new KML file: the photo's read permissions for the photo's group and the rest,
// and writable as any new file (less the umask).
NewFileAccess kmlFileAccess(const struct stat& photo);

// A fresh marker number from 0 to 999999.
int randomMarkerNumber();

// The modification time in a file's status as a local time; `path` names it in messages.
LocalDateTime modificationTimeOf(const struct stat& info, const std::string& path);

// The last name of the path without its last extension; a name whose only dot leads keeps it.
std::string baseName(const std::string& photoPath);
// The path of a photo's KML file: beside the photo, its base name with ".kml".
std::string kmlPath(const std::string& photoPath);
// "yyyy-MM-dd HH:mm" with ASCII digits; the year without sign, at least four digits: the name of
// a placemark.
std::string dateText(const LocalDateTime& time);

namespace detail {

// The folder of a photo path: the text before the last run of "/" between two other characters;
// "/" for a file in the root folder.
std::string photoFolder(const std::string& photoPath);
// The whole document, as createKmlFile writes it.
std::string kmlDocument(const std::string& photoPath, const LocalDateTime& dateTime,
                        int markerNumber, double latitude, double longitude);

}  // namespace detail

}  // namespace fotokml
