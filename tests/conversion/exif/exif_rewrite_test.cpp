// A photo that another program rewrites, cuts short or extends while the reader reads it: the
// reader reads only into buffers of its own, so every read ends in tags, no tags or a FileError,
// never in a crash (a mapped file that shrinks under its reader raises SIGBUS).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/file_error.h"
#include "temp_dir.h"

namespace fotokml {
namespace {

namespace fs = std::filesystem;

const fs::path kPhotos = fs::path(FOTOKML_TEST_DATA) / "photos";

// Changes the file in place (the same inode) until told to stop: rewrites it whole with one of
// `contents`, cuts it at a random length, empties it, or writes random bytes into it.
class Rewriter {
  public:
    Rewriter(const fs::path& path, std::vector<std::string> contents)
        : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)),
          contents_(std::move(contents)),
          thread_([this] { run(); }) {}
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;
    ~Rewriter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    bool opened() const { return fd_ >= 0; }
    int changes() const { return changes_; }

  private:
    void run() {
        std::mt19937 random(7);
        while (!stop_) {
            const std::string& content = contents_[random() % contents_.size()];
            switch (random() % 4) {
                case 0:
                    writeAt(content, 0);
                    break;
                case 1:
                    (void)!::ftruncate(fd_, static_cast<off_t>(random() % (content.size() + 1)));
                    break;
                case 2:
                    (void)!::ftruncate(fd_, 0);
                    break;
                default: {
                    std::string noise(1 + random() % 64, '\0');
                    for (char& byte : noise) {
                        byte = static_cast<char>(random());
                    }
                    writeAt(noise, random() % content.size());
                    break;
                }
            }
            ++changes_;
        }
    }

    void writeAt(const std::string& bytes, std::size_t offset) {
        (void)!::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    }

    int fd_;
    std::vector<std::string> contents_;
    std::atomic<bool> stop_{false};
    std::atomic<int> changes_{0};
    std::thread thread_;
};

TEST(ExifRewrite, PhotoChangedWhileReadGivesTagsNoTagsOrFileError) {
    // A TIFF-content photo with 1 MiB of image data after its directories, so that its size
    // changes across many pages; and a HEIC and a JPEG that it turns into now and then.
    const std::string tiff =
        testing::readFile(kPhotos / "tiff_content.jpg") + std::string(1 << 20, '\x55');
    const std::vector<std::string> contents = {tiff, tiff,
                                               testing::readFile(kPhotos / "heic_grid.jpg"),
                                               testing::readFile(kPhotos / "be_north_east.jpg")};
    testing::TempDir dir;
    const fs::path path = dir.path() / "changing.jpg";
    testing::writeFile(path, tiff);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    constexpr int kReads = 20'000;
    int withTags = 0;
    int withoutTags = 0;
    int failed = 0;
    {
        const Rewriter rewriter(path, contents);
        ASSERT_TRUE(rewriter.opened());
        for (int i = 0; i < kReads; ++i) {
            try {
                // By descriptor, as the run reads, and by path.
                const ExifTagMap tags =
                    i % 2 == 0 ? readExifTags(fd, path.string()) : readExifTags(path.string());
                imageGeoDataFromTags(tags);
                ++(tags.empty() ? withoutTags : withTags);
            } catch (const FileError&) {
                ++failed;
            }
        }
        EXPECT_GT(rewriter.changes(), 0);
    }
    ::close(fd);
    EXPECT_EQ(withTags + withoutTags + failed, kReads);
    RecordProperty("with_tags", withTags);
    RecordProperty("without_tags", withoutTags);
    RecordProperty("failed", failed);
}

// Reads the tags, or nothing where the reader fails with a FileError.
std::optional<ExifTagMap> tagsOrFailure(const std::function<ExifTagMap()>& read) {
    try {
        return read();
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// A HEIF photo cut short after the reader took its size, at every length: the reads that the
// size promised come back short, where libheif takes a failed read for a broken promise and
// aborts. The reader fails with a FileError or gives the tags of the photo as it now is.
TEST(ExifRewrite, HeifPhotoCutShortAfterItsSizeWasTakenFailsOrGivesTheCutPhotosTags) {
    for (const char* name : {"heic_content.jpg", "heic_grid.jpg", "heic_exif_added.jpg",
                             "heic_exif_in_idat.jpg", "avif_content.jpg"}) {
        SCOPED_TRACE(name);
        const std::string whole = testing::readFile(kPhotos / name);
        testing::TempDir dir;
        const fs::path path = dir.path() / name;
        for (std::size_t length = 0; length < whole.size(); ++length) {
            testing::writeFile(path, whole.substr(0, length));
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct stat info {};
            ASSERT_EQ(::fstat(fd, &info), 0);
            info.st_size = static_cast<off_t>(whole.size());
            const std::optional<ExifTagMap> tags =
                tagsOrFailure([&] { return readExifTags(fd, info, path.string()); });
            ::close(fd);
            if (tags) {
                EXPECT_EQ(tagsOrFailure([&] { return readExifTags(path.string()); }), tags)
                    << "cut at " << length;
            }
        }
    }
}

}  // namespace
}  // namespace fotokml
