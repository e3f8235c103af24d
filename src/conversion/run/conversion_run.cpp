#include "conversion/run/conversion_run.h"

#include "conversion/files/listing.h"
#include "conversion/run/run_handle.h"

namespace fotokml {

void startRun(RunOwner& owner) {
    owner.run().stop();
    std::vector<ProcessedFile>& files = owner.files();
    files.clear();
    PhotoListing listing = listPhotos(owner.selectedDirectory(), owner.includeSubdirectories());
    files = listing.records;
    owner.run().start(std::move(listing));
    owner.requestRedraw();
}

void processImages(RunOwner& owner) {
    std::vector<std::string> paths;
    paths.reserve(owner.files().size());
    for (const ProcessedFile& record : owner.files()) {
        paths.push_back(record.file);
    }
    owner.run().start(PhotoListing::fromPaths(paths));
}

}  // namespace fotokml
