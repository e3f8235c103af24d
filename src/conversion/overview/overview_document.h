#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/overview/overview_photo.h"

namespace fotokml {

// The name of the overview's icon inside the archive.
inline constexpr const char* kIconEntryName = "files/camera.png";

// The overview's order of `photos`, as their indices: by capture time (the photo's clock time as
// recorded), photos of the same time and photos without one in list order, the latter after all
// others.
std::vector<std::size_t> timeOrder(const std::vector<OverviewPhoto>& photos);

// The archive name of the thumbnail of the `index`-th placemark (from 0): "images/0001.jpg".
std::string thumbnailEntryName(std::size_t index);

// Writes the overview's doc.kml (KML 2.2, OGC 07-147r2): one Document named `name` with a shared
// style whose icon is kIconEntryName, and one Placemark per photo of `photos` in their order, named
// and placed as the photo's own KML file; its TimeStamp is the capture time with its UTC offset
// where the photo records one, else the local time without a zone. A photo with a direction gets
// the icon turned to it. Its balloon shows its thumbnail (thumbnailEntryName of its index), capture
// time, position and a link to the photo. With `track`, a Folder "Reiseweg" holds a LineString
// through the photos with a capture time, in their order, when there are two or more.
//
// The text goes to `write` in pieces of about kDocumentPiece bytes, placemark by placemark, so
// that a document of many thousand photos is never held whole in memory.
void writeOverviewDocument(const std::string& name, const std::vector<OverviewPhoto>& photos,
                           bool track, const std::function<void(std::string_view)>& write);

inline constexpr std::size_t kDocumentPiece = 1024 * 1024;

namespace detail {

// XML Schema's dateTime of the capture time: "2023-07-14T16:05:09" and the offset when given.
// Absent for years outside 1 to 9999.
std::optional<std::string> timeStampText(const LocalDateTime& time,
                                         const std::optional<std::string>& utcOffset);

}  // namespace detail

}  // namespace fotokml
