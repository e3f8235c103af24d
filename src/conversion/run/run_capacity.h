#pragma once

#include <cstddef>

namespace fotokml {

// How much of the system one run may take at once: photos under way (each on a thread of its
// own), and descriptors of folders that each of those threads keeps open (FolderCursor). The
// photos under way are the most the run may have: it starts with one per processor and has more
// only while its photos wait for their files (PhotoPipeline, thread_demand.h).
struct RunCapacity {
    std::size_t photosInFlight = 1;
    std::size_t keptFolders = 1;
};

// The most photos under way at once, and the folders each thread keeps, where descriptors abound.
// On a network share every request waits for a round trip, and requests in flight at once hide
// the waits: there the run grows to this many. On a local disk the work is mostly computation,
// and a run stays near one thread per processor (a few more on a cold disk), since more would
// only take turns on the processors and contend for the folders' locks. 32 is requests enough in
// flight for a slow share and threads few enough for a small machine (the README has the
// measurements). The descriptors are counted for all of them whether they are started or not.
inline constexpr RunCapacity kFullCapacity{32, 16};

// The capacity that `freeDescriptors` allow: a photo under way holds the descriptors of its kept
// folders, one more while it moves to the next folder, the photo and its KML file. Fewer
// descriptors mean fewer photos at once and then fewer kept folders, down to one photo keeping
// one folder, rather than photos that fail with "too many open files".
RunCapacity capacityFor(std::size_t freeDescriptors);

// The capacity that this process's descriptor limit leaves now, after the descriptors it has open.
RunCapacity currentRunCapacity();

}  // namespace fotokml
