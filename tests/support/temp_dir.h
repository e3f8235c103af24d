/*
 * Gives tests a scratch folder on disk and helpers that write, read and check whole files by path.
 * A folder that cannot be made or a file that cannot be opened for reading throws
 * std::runtime_error, while errors during cleanup are dropped.
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fotokml::testing {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fotokml-test-XXXXXX");
        // mkdtemp overwrites the six X's in place, so `pattern` must be writable and afterwards
        // holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overloads keep a failed removal from throwing out of the destructor.
        std::error_code ignored;
        // A test may have taken rights away from the folder; without them its entries could not be
        // listed or deleted.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Runs xmllint on the file; true when it is well-formed XML.
inline bool isWellFormedXml(const std::filesystem::path& path) {
    const std::string command = "xmllint --noout '" + path.string() + "' 2>/dev/null";
    // A missing xmllint also gives false, since the shell then exits with 127.
    return std::system(command.c_str()) == 0;
}

}  // namespace fotokml::testing
