/*
 * Checks the chosen folder, lists its photos and starts the run over them. checkFolderAndStartRun
 * turns a failed check or a std::exception from startRun into the text it returns. startRun
 * refills the owner's list and gives the run the same records, while processImages starts a run
 * over the list as it stands.
 */
#include "conversion/run/start_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "conversion/files/file_error.h"
#include "conversion/files/listing.h"
#include "conversion/files/platform_files.h"
#include "conversion/files/unique_fd.h"
#include "conversion/run/conversion_run.h"

namespace fotokml {

namespace {

// stat() that also takes paths longer than the system's limit for one lookup; gives errno or 0.
int statFollowingLinks(const std::string& path, struct stat& info) {
    if (::stat(path.c_str(), &info) == 0) {
        return 0;
    }
    if (errno != ENAMETOOLONG) {
        return errno;
    }
    // Splits off the last component, ignoring trailing slashes: "/a/b//" has end 3 and slash 2,
    // which gives parent "/a" and name "b". For "/a" slash is 0, and the parent stays "/" rather
    // than empty. A path without a parent part keeps the error.
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? end : path.rfind('/', end);
    if (slash == std::string::npos) {
        return ENAMETOOLONG;
    }
    const UniqueFd parent = openFolder(path.substr(0, slash == 0 ? 1 : slash));
    if (!parent.valid()) {
        return errno;
    }
    const std::string name = path.substr(slash + 1, end - slash);
    return ::fstatat(parent.get(), name.c_str(), &info, 0) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::string> checkFolderAndStartRun(RunOwner& owner) {
    const std::string folder = owner.selectedDirectory();
    if (folder.empty()) {
        return kMessageNoFolder;
    }
    const auto accessMessage = [](const std::string& description) {
        return std::string(kMessageNoAccess) + "\nFehler: " + description;
    };
    struct stat info {};
    if (const int error = statFollowingLinks(folder, info); error != 0) {
        if (error == ENOENT || error == ENOTDIR) {
            return kMessageFolderMissing;
        }
        return accessMessage(
            FileError("Verzeichnis %1 kann nicht geprüft werden", folder, systemErrorText(error))
                .what());
    }
    if (!S_ISDIR(info.st_mode)) {
        return kMessageFolderMissing;
    }
    // Asked again: the folder may have been replaced since the first look.
    if (statFollowingLinks(folder, info) != 0 || !S_ISDIR(info.st_mode)) {
        return kMessageNotAFolder;
    }
    try {
        startRun(owner);
    } catch (const std::exception& error) {
        return accessMessage(error.what());
    }
    return std::nullopt;
}

void startRun(RunOwner& owner) {
    ConversionRun& run = owner.conversion();
    // Stopped before the list is emptied, because a run's outcomes are applied to these records by
    // index.
    run.stop();
    std::vector<ProcessedFile>& files = run.files();
    files.clear();
    PhotoListing listing = listPhotos(owner.selectedDirectory(), owner.includeSubdirectories());
    // Copied, not moved: the listing goes on to the run with its records, and outcome n belongs to
    // files[n], so both need the same order.
    files = listing.records;
    run.start(std::move(listing));
    owner.requestRedraw();
}

void processImages(RunOwner& owner) {
    ConversionRun& run = owner.conversion();
    // Collected in list order, since the run's outcomes go back to the records by position.
    std::vector<std::string> paths;
    paths.reserve(run.files().size());
    for (const ProcessedFile& record : run.files()) {
        paths.push_back(record.file);
    }
    run.start(PhotoListing::fromPaths(paths));
}

}  // namespace fotokml
