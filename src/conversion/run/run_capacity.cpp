#include "conversion/run/run_capacity.h"

#include <algorithm>

#include "conversion/files/platform_files.h"

namespace fotokml {

namespace {

// Descriptors of a photo under way besides its kept folders: the folder being opened next, the
// photo, its KML file and a replaced file's check.
constexpr std::size_t kDescriptorsBesideFolders = 4;

// Descriptors left alone for the rest of the program (its event loop, the console, a library that
// opens a file of its own).
constexpr std::size_t kReservedDescriptors = 8;

}  // namespace

RunCapacity capacityFor(std::size_t freeDescriptors) {
    constexpr std::size_t kFullPhoto = kFullCapacity.keptFolders + kDescriptorsBesideFolders;
    if (freeDescriptors >= kFullPhoto) {
        return {std::min(kFullCapacity.photosInFlight, freeDescriptors / kFullPhoto),
                kFullCapacity.keptFolders};
    }
    return {1, std::max<std::size_t>(
                   1, freeDescriptors - std::min(freeDescriptors, kDescriptorsBesideFolders))};
}

RunCapacity currentRunCapacity() {
    const std::size_t limit = openFileLimit();
    const std::size_t open = openDescriptorCount() + kReservedDescriptors;
    return capacityFor(limit > open ? limit - open : 0);
}

}  // namespace fotokml
