// The floor of the job's file work, for comparison with fotokml-batch: the same listing (plain
// files ending in .jpg or .jpeg, in any letter case, subfolders with --recursive), then for each
// photo, one after another: open, read its first 64 KiB, close, stat, and write 1.3 KB beside it
// (NAME.kml). No parsing, no threads, no read-ahead: what any serial reader costs at least.
//
// Usage: plain_loop [--recursive] FOLDER

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kWriteBytes = 1300;

bool hasPhotoEnding(const std::string& name) {
    const auto endsWith = [&name](const char* ending) {
        const std::size_t length = std::strlen(ending);
        return name.size() >= length &&
               ::strcasecmp(name.c_str() + name.size() - length, ending) == 0;
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

void list(const std::string& folder, bool recursive, std::vector<std::string>& photos) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        std::perror(folder.c_str());
        return;
    }
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_REG && hasPhotoEnding(name)) {
            photos.push_back(path);
        } else if (entry->d_type == DT_DIR && recursive) {
            subfolders.push_back(path);
        }
    }
    ::closedir(dir);
    for (const std::string& subfolder : subfolders) {
        list(subfolder, recursive, photos);
    }
}

std::string kmlPathFor(const std::string& photo) {
    const std::size_t slash = photo.rfind('/');
    const std::size_t dot = photo.rfind('.');
    return (dot != std::string::npos && dot > slash ? photo.substr(0, dot) : photo) + ".kml";
}

}  // namespace

int main(int argc, char* argv[]) {
    bool recursive = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recursive") == 0) {
            recursive = true;
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        std::fputs("usage: plain_loop [--recursive] FOLDER\n", stderr);
        return 2;
    }
    std::vector<std::string> photos;
    list(folder, recursive, photos);

    std::vector<char> buffer(kReadBytes);
    const std::string document(kWriteBytes, 'x');
    std::size_t failed = 0;
    for (const std::string& photo : photos) {
        const int in = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ++failed;
            continue;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        ::close(in);
        struct stat info {};
        if (got < 0 || ::stat(photo.c_str(), &info) != 0) {
            ++failed;
            continue;
        }
        const std::string output = kmlPathFor(photo);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0 || ::write(out, document.data(), document.size()) < 0) {
            ++failed;
        }
        if (out >= 0) {
            ::close(out);
        }
    }
    std::printf("%zu photos, %zu failed\n", photos.size(), failed);
    return failed == 0 ? 0 : 1;
}
