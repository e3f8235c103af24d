// A simulated network share for the benchmark: a FUSE file system that mirrors a source folder
// and answers every request a fixed time after it takes the request up, as a NAS answers after a
// round trip. Requests are served by many threads, and each one waits out its latency in its own
// thread, so 64 requests in flight take one latency, not 64.
//
// Usage: fotokml_latency_fs [--latency=USEC] [--case-insensitive] [--refuse-chmod]
//                                  SOURCE MOUNTPOINT [FUSE options]
//        fusermount3 -u MOUNTPOINT
//
// The latency (default 2000 µs) is added to every request that gets an answer: lookup, getattr,
// open, create, read, write, flush (each close), release, fsync, readdir, opendir, releasedir,
// rename, link, unlink, symlink, readlink, mkdir, rmdir, setattr, statfs, access, ... It starts
// when a worker thread takes the request from the kernel, and the answer leaves when it is over.
//
// Caching is a network client's default, not a local disk's: entries and attributes are kept for
// 1 s (what the SMB client keeps them for by default, actimeo=1), names that do not exist are not
// kept (so creating a file costs a failed lookup and then the create), and a file's pages are
// dropped when it is opened again. A listing returns each entry's attributes with it, as NFS's
// READDIRPLUS and SMB's directory queries do. Options after MOUNTPOINT override these defaults
// (-o entry_timeout=, attr_timeout=, negative_timeout=, max_threads=, ...).
//
// The source folder is the server's disk; its own page cache stays warm. Mount afresh for every
// timed run: a new mount starts with empty caches in the kernel.
//
// Two switches make the share behave as some servers do, for tests; without them names and
// permissions are the source folder's own:
//
// --case-insensitive: names compare as on a case-insensitive file system (macOS APFS, an SMB
//   share of Windows or of Samba with "case sensitive = no"). A name that is not in its folder as
//   spelled means the folder's entry that is equal after case folding: each character's lower
//   case of its upper case (Unicode simple case folding for all but a few characters, so Ä and ä,
//   É and é, ſ and s meet; ß stays ß), read as UTF-8 under the C.UTF-8 locale. Creating a file, a
//   folder, a link or a node at such a name meets the existing entry (create opens it, the others
//   fail with EEXIST), and a rename onto it replaces that entry, which keeps its stored spelling
//   (so the replacement stays one atomic rename); a rename to another spelling of the entry's own
//   name respells it. Listings show the stored spelling. Unlike APFS, names are not normalized
//   (NFC and NFD spellings stay different names).
//
// --refuse-chmod: every change of permission bits (chmod, fchmod on an open file, the mode part of
//   any setattr) fails with EPERM, as on shares whose server keeps permissions of its own. Files,
//   folders and nodes are still created with the mode that the create call asks for (the kernel has
//   applied the caller's umask to it already).

#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The options ahead of the user's own, which override them.
constexpr const char* kDefaultOptions =
    "-omax_threads=256,entry_timeout=1,attr_timeout=1,negative_timeout=0,"
    "fsname=latency_fs,subtype=latency_fs";

struct Options {
    unsigned latency = 2000;
    int caseInsensitive = 0;
    int refuseChmod = 0;
    int help = 0;
    const char* source = nullptr;
};

Options options;
int sourceFolder = -1;

// When this worker thread took up its current request (set as it reads the request).
thread_local timespec requestTaken{};

// Holds the answer to the current request back until its latency is over, counted from when the
// request was taken up; a request that calls several operations (libfuse moves a replaced file
// that is still open aside first) still takes one latency.
class RoundTrip {
  public:
    RoundTrip() : end_(requestTaken) {
        end_.tv_nsec += static_cast<long>(options.latency % 1000000) * 1000;
        end_.tv_sec += static_cast<time_t>(options.latency / 1000000) + end_.tv_nsec / 1000000000;
        end_.tv_nsec %= 1000000000;
    }
    ~RoundTrip() {
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end_, nullptr) == EINTR) {
        }
    }
    RoundTrip(const RoundTrip&) = delete;
    RoundTrip& operator=(const RoundTrip&) = delete;

  private:
    timespec end_;
};

// The path below the source folder: FUSE's paths start at the mount's root with "/".
const char* relative(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

// A name as a case-insensitive file system compares it: each character becomes the lower case of
// its upper case, which is Unicode's simple case folding but for a few characters (ſ and s meet,
// ς and σ too). Read as UTF-8 (main() sets the C.UTF-8 locale); a byte that is not part of a
// character stays a value of its own beyond Unicode, equal only to the same byte.
std::wstring folded(std::string_view name) {
    std::wstring result;
    result.reserve(name.size());
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < name.size()) {
        wchar_t character = 0;
        const std::size_t length =
            std::mbrtowc(&character, name.data() + at, name.size() - at, &state);
        if (length == 0 || length > name.size() - at) {
            result.push_back(static_cast<wchar_t>(0x110000 + static_cast<unsigned char>(name[at])));
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        const wint_t upper = std::towupper(static_cast<wint_t>(character));
        result.push_back(static_cast<wchar_t>(std::towlower(upper)));
        at += length;
    }
    return result;
}

// The name of the entry of `folder` (below the source folder) that is equal to `name` after
// folding, if there is one.
std::optional<std::string> storedName(const std::string& folder, std::string_view name) {
    const int descriptor =
        ::openat(sourceFolder, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        ::close(descriptor);
        return std::nullopt;
    }
    const std::wstring wanted = folded(name);
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view candidate = entry->d_name;
        if (candidate != "." && candidate != ".." && folded(candidate) == wanted) {
            found = std::string(candidate);
            break;
        }
    }
    ::closedir(stream);
    return found;
}

// `path` (below the source folder) with each component that is not there as spelled replaced by
// its folder's entry that folds alike; a component without one stays as spelled (the name of an
// entry to be made, or one that is not there).
std::string resolveFolded(std::string_view path) {
    std::string resolved;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        const std::string folder = resolved.empty() ? "." : resolved;
        if (!resolved.empty()) {
            resolved += '/';
        }
        const std::size_t nameAt = resolved.size();
        resolved += name;
        struct stat attributes {};
        if (::fstatat(sourceFolder, resolved.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT) {
            continue;
        }
        if (const std::optional<std::string> stored = storedName(folder, name)) {
            resolved.replace(nameAt, std::string::npos, *stored);
        }
    }
    return resolved.empty() ? "." : resolved;
}

// A path of the mount as the source folder holds it: the path itself, or with --case-insensitive
// each component's stored spelling.
class SourcePath {
  public:
    explicit SourcePath(const char* path) : name_(relative(path)) {
        if (options.caseInsensitive != 0) {
            resolved_ = resolveFolded(name_);
            name_ = resolved_.c_str();
        }
    }
    SourcePath(const SourcePath&) = delete;
    SourcePath& operator=(const SourcePath&) = delete;

    const char* get() const { return name_; }

    // A rename to another spelling of an entry's own name (file -> File) respells the entry: the
    // target is then the spelling asked for, not the entry's.
    void respellAs(const char* path) {
        const std::string_view asked = relative(path);
        const std::size_t slash = resolved_.rfind('/');
        const std::size_t askedSlash = asked.rfind('/');
        resolved_.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                          asked.substr(askedSlash == std::string_view::npos ? 0 : askedSlash + 1));
        name_ = resolved_.c_str();
    }

  private:
    const char* name_;
    std::string resolved_;
};

// On a case-insensitive mount, whatever adds, removes or renames an entry holds this lock from
// finding the stored spelling to the change, so that two spellings of one name never become two
// entries. The kernel serializes such changes within one folder, but a folder reached through two
// spellings of its path is two folders to the kernel.
std::mutex namesMutex;

std::unique_lock<std::mutex> lockNames() {
    return options.caseInsensitive != 0 ? std::unique_lock(namesMutex)
                                        : std::unique_lock<std::mutex>();
}

int status(int result) {
    return result < 0 ? -errno : 0;
}

int fileOf(const fuse_file_info* file) {
    return static_cast<int>(file->fh);
}

// Files made by the daemon running as root belong to the caller, as on a share.
void giveToCaller(const SourcePath& path) {
    if (::geteuid() == 0) {
        const fuse_context* context = fuse_get_context();
        ::fchownat(sourceFolder, path.get(), context->uid, context->gid, AT_SYMLINK_NOFOLLOW);
    }
}

struct Folder {
    DIR* stream = nullptr;
    dirent* entry = nullptr;
    off_t offset = 0;
};

Folder* folderOf(const fuse_file_info* file) {
    return reinterpret_cast<Folder*>(file->fh);
}

void* init(fuse_conn_info* connection, fuse_config* config) {
    // Read-ahead and releases are the kernel's background requests: let many be in flight, as a
    // share's client does.
    connection->max_background = 64;
    connection->congestion_threshold = 48;
    config->use_ino = 1;
    config->nullpath_ok = 1;
    return nullptr;
}

int getattr(const char* path, struct stat* attributes, fuse_file_info* file) {
    RoundTrip trip;
    if (file != nullptr) {
        return status(::fstat(fileOf(file), attributes));
    }
    return status(::fstatat(sourceFolder, SourcePath(path).get(), attributes, AT_SYMLINK_NOFOLLOW));
}

int readlink(const char* path, char* buffer, size_t size) {
    RoundTrip trip;
    const ssize_t length = ::readlinkat(sourceFolder, SourcePath(path).get(), buffer, size - 1);
    if (length < 0) {
        return -errno;
    }
    buffer[length] = '\0';
    return 0;
}

// The lock on names is taken after the round trip's clock, so that it is given up before the
// answer waits out its latency.
int mknod(const char* path, mode_t mode, dev_t device) {
    RoundTrip trip;
    const auto lock = lockNames();
    const SourcePath name(path);
    if (::mknodat(sourceFolder, name.get(), mode, device) < 0) {
        return -errno;
    }
    giveToCaller(name);
    return 0;
}

int mkdir(const char* path, mode_t mode) {
    RoundTrip trip;
    const auto lock = lockNames();
    const SourcePath name(path);
    if (::mkdirat(sourceFolder, name.get(), mode) < 0) {
        return -errno;
    }
    giveToCaller(name);
    return 0;
}

int unlink(const char* path) {
    RoundTrip trip;
    const auto lock = lockNames();
    return status(::unlinkat(sourceFolder, SourcePath(path).get(), 0));
}

int rmdir(const char* path) {
    RoundTrip trip;
    const auto lock = lockNames();
    return status(::unlinkat(sourceFolder, SourcePath(path).get(), AT_REMOVEDIR));
}

int symlink(const char* target, const char* path) {
    RoundTrip trip;
    const auto lock = lockNames();
    const SourcePath name(path);
    if (::symlinkat(target, sourceFolder, name.get()) < 0) {
        return -errno;
    }
    giveToCaller(name);
    return 0;
}

int rename(const char* from, const char* to, unsigned int flags) {
    RoundTrip trip;
    const auto lock = lockNames();
    const SourcePath source(from);
    SourcePath target(to);
    if (options.caseInsensitive != 0 && std::strcmp(source.get(), target.get()) == 0) {
        target.respellAs(to);
    }
    return status(::renameat2(sourceFolder, source.get(), sourceFolder, target.get(), flags));
}

int link(const char* from, const char* to) {
    RoundTrip trip;
    const auto lock = lockNames();
    return status(
        ::linkat(sourceFolder, SourcePath(from).get(), sourceFolder, SourcePath(to).get(), 0));
}

int chmod(const char* path, mode_t mode, fuse_file_info* file) {
    RoundTrip trip;
    if (options.refuseChmod != 0) {
        return -EPERM;
    }
    if (file != nullptr) {
        return status(::fchmod(fileOf(file), mode));
    }
    return status(::fchmodat(sourceFolder, SourcePath(path).get(), mode, 0));
}

int chown(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    RoundTrip trip;
    if (file != nullptr) {
        return status(::fchown(fileOf(file), owner, group));
    }
    return status(
        ::fchownat(sourceFolder, SourcePath(path).get(), owner, group, AT_SYMLINK_NOFOLLOW));
}

int truncate(const char* path, off_t size, fuse_file_info* file) {
    RoundTrip trip;
    if (file != nullptr) {
        return status(::ftruncate(fileOf(file), size));
    }
    const int descriptor =
        ::openat(sourceFolder, SourcePath(path).get(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return -errno;
    }
    const int result = status(::ftruncate(descriptor, size));
    ::close(descriptor);
    return result;
}

int open(const char* path, fuse_file_info* file) {
    RoundTrip trip;
    const int descriptor = ::openat(sourceFolder, SourcePath(path).get(), file->flags | O_CLOEXEC);
    if (descriptor < 0) {
        return -errno;
    }
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    RoundTrip trip;
    const ssize_t got = ::pread(fileOf(file), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write(const char* /*path*/, const char* buffer, size_t size, off_t offset,
          fuse_file_info* file) {
    RoundTrip trip;
    const ssize_t put = ::pwrite(fileOf(file), buffer, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int statfs(const char* /*path*/, struct statvfs* figures) {
    RoundTrip trip;
    return status(::fstatvfs(sourceFolder, figures));
}

// Called on every close(): a share's client sends its close (and any data it held back) to the
// server. Closing a duplicate leaves the descriptor itself to release().
int flush(const char* /*path*/, fuse_file_info* file) {
    RoundTrip trip;
    const int copy = ::dup(fileOf(file));
    if (copy < 0) {
        return -errno;
    }
    return status(::close(copy));
}

int release(const char* /*path*/, fuse_file_info* file) {
    RoundTrip trip;
    ::close(fileOf(file));
    return 0;
}

int fsync(const char* /*path*/, int dataOnly, fuse_file_info* file) {
    RoundTrip trip;
    return status(dataOnly != 0 ? ::fdatasync(fileOf(file)) : ::fsync(fileOf(file)));
}

int opendir(const char* path, fuse_file_info* file) {
    RoundTrip trip;
    const int descriptor =
        ::openat(sourceFolder, SourcePath(path).get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return -errno;
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return -error;
    }
    file->fh = reinterpret_cast<uint64_t>(new Folder{stream});
    return 0;
}

// Answers one request for entries from OFFSET on, as many as fit; the entry that did not fit is
// kept for the next request.
int readdir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t offset,
            fuse_file_info* file, fuse_readdir_flags flags) {
    RoundTrip trip;
    Folder* folder = folderOf(file);
    if (offset != folder->offset) {
        ::seekdir(folder->stream, offset);
        folder->entry = nullptr;
        folder->offset = offset;
    }
    const bool withAttributes = (flags & FUSE_READDIR_PLUS) != 0;
    for (;;) {
        if (folder->entry == nullptr) {
            errno = 0;
            folder->entry = ::readdir(folder->stream);
            if (folder->entry == nullptr) {
                return -errno;
            }
        }
        const dirent* entry = folder->entry;
        struct stat attributes {};
        fuse_fill_dir_flags fillFlags = static_cast<fuse_fill_dir_flags>(0);
        if (withAttributes && ::fstatat(::dirfd(folder->stream), entry->d_name, &attributes,
                                        AT_SYMLINK_NOFOLLOW) == 0) {
            fillFlags = FUSE_FILL_DIR_PLUS;
        } else {
            attributes = {};
            attributes.st_ino = entry->d_ino;
            attributes.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        }
        if (fill(buffer, entry->d_name, &attributes, entry->d_off, fillFlags) != 0) {
            return 0;
        }
        folder->entry = nullptr;
        folder->offset = entry->d_off;
    }
}

int releasedir(const char* /*path*/, fuse_file_info* file) {
    RoundTrip trip;
    Folder* folder = folderOf(file);
    ::closedir(folder->stream);
    delete folder;
    return 0;
}

int access(const char* path, int mask) {
    RoundTrip trip;
    return status(::faccessat(sourceFolder, SourcePath(path).get(), mask, 0));
}

// On a case-insensitive mount a name that folds like an existing entry opens that entry, as APFS
// does (and O_EXCL then fails with EEXIST).
int create(const char* path, mode_t mode, fuse_file_info* file) {
    RoundTrip trip;
    const auto lock = lockNames();
    const int descriptor =
        ::openat(sourceFolder, SourcePath(path).get(), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (descriptor < 0) {
        return -errno;
    }
    if (::geteuid() == 0) {
        const fuse_context* context = fuse_get_context();
        ::fchown(descriptor, context->uid, context->gid);
    }
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int utimens(const char* path, const timespec times[2], fuse_file_info* file) {
    RoundTrip trip;
    if (file != nullptr) {
        return status(::futimens(fileOf(file), times));
    }
    return status(::utimensat(sourceFolder, SourcePath(path).get(), times, AT_SYMLINK_NOFOLLOW));
}

int fallocate(const char* /*path*/, int mode, off_t offset, off_t length, fuse_file_info* file) {
    RoundTrip trip;
    return status(::fallocate(fileOf(file), mode, offset, length));
}

off_t lseek(const char* /*path*/, off_t offset, int whence, fuse_file_info* file) {
    RoundTrip trip;
    const off_t position = ::lseek(fileOf(file), offset, whence);
    return position < 0 ? -errno : position;
}

// libfuse 3.14 accepts FUSE_CAP_PARALLEL_DIROPS but leaves it out of its answer to the kernel's
// INIT, and without it the kernel sends one lookup or listing request of a folder at a time. A
// share's client looks names up in one folder side by side, so the answer is amended here: the
// session's reads note the INIT request, and its write of the answer sets the flag. The reads
// also start each request's clock.
uint64_t initRequest = 0;

ssize_t exchangeRead(int device, void* buffer, size_t size, void* /*data*/) {
    const ssize_t got = ::read(device, buffer, size);
    ::clock_gettime(CLOCK_MONOTONIC, &requestTaken);
    if (got >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
        fuse_in_header header{};
        std::memcpy(&header, buffer, sizeof(header));
        if (header.opcode == FUSE_INIT) {
            initRequest = header.unique;
        }
    }
    return got;
}

ssize_t exchangeWrite(int device, iovec* parts, int count, void* /*data*/) {
    if (initRequest != 0 && count >= 2 && parts[0].iov_len >= sizeof(fuse_out_header) &&
        parts[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(uint32_t)) {
        fuse_out_header header{};
        std::memcpy(&header, parts[0].iov_base, sizeof(header));
        if (header.unique == initRequest && header.error == 0) {
            auto* answer = static_cast<char*>(parts[1].iov_base) + offsetof(fuse_init_out, flags);
            uint32_t flags = 0;
            std::memcpy(&flags, answer, sizeof(flags));
            flags |= FUSE_PARALLEL_DIROPS;
            std::memcpy(answer, &flags, sizeof(flags));
            initRequest = 0;
        }
    }
    return ::writev(device, parts, count);
}

fuse_operations makeOperations() {
    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getattr;
    operations.readlink = readlink;
    operations.mknod = mknod;
    operations.mkdir = mkdir;
    operations.unlink = unlink;
    operations.rmdir = rmdir;
    operations.symlink = symlink;
    operations.rename = rename;
    operations.link = link;
    operations.chmod = chmod;
    operations.chown = chown;
    operations.truncate = truncate;
    operations.open = open;
    operations.read = read;
    operations.write = write;
    operations.statfs = statfs;
    operations.flush = flush;
    operations.release = release;
    operations.fsync = fsync;
    operations.opendir = opendir;
    operations.readdir = readdir;
    operations.releasedir = releasedir;
    operations.access = access;
    operations.create = create;
    operations.utimens = utimens;
    operations.fallocate = fallocate;
    operations.lseek = lseek;
    return operations;
}

const fuse_opt kOptionTemplates[] = {
    {"--latency=%u", offsetof(Options, latency), 0},
    {"--case-insensitive", offsetof(Options, caseInsensitive), 1},
    {"--refuse-chmod", offsetof(Options, refuseChmod), 1},
    {"-h", offsetof(Options, help), 1},
    {"--help", offsetof(Options, help), 1},
    FUSE_OPT_END,
};

// Keeps the first plain argument as the source folder; the second (the mount point) and all
// options go on to FUSE.
int takeSource(void* /*data*/, const char* argument, int key, fuse_args* /*arguments*/) {
    if (key == FUSE_OPT_KEY_NONOPT && options.source == nullptr) {
        options.source = argument;
        return 0;
    }
    return 1;
}

void printUsage(const char* program) {
    std::printf(
        "usage: %s [--latency=USEC] [--case-insensitive] [--refuse-chmod]\n"
        "       SOURCE MOUNTPOINT [FUSE options]\n\n"
        "Mirrors SOURCE at MOUNTPOINT and answers every request USEC microseconds (default 2000)\n"
        "after taking it up, serving many requests at once. Unmount with fusermount3 -u.\n\n"
        "    --case-insensitive  names compare as on APFS or an SMB share: a name that is not\n"
        "                        there as spelled means the entry equal to it after Unicode\n"
        "                        case folding (UTF-8); creating or renaming onto such a name\n"
        "                        meets that entry, which keeps its spelling\n"
        "    --refuse-chmod      every change of permission bits (chmod, fchmod) fails with\n"
        "                        EPERM; new files still get the mode they are created with\n\n"
        "Defaults ahead of the FUSE options: %s\n\n",
        program, kDefaultOptions + 2);
}

}  // namespace

int main(int argc, char* argv[]) {
    fuse_args arguments = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&arguments, &options, kOptionTemplates, takeSource) != 0) {
        return 2;
    }
    if (options.help != 0) {
        printUsage(argv[0]);
        fuse_cmdline_help();
        fuse_lib_help(&arguments);
        fuse_opt_free_args(&arguments);
        return 0;
    }
    if (options.source == nullptr || fuse_opt_insert_arg(&arguments, 1, kDefaultOptions) != 0) {
        printUsage(argv[0]);
        fuse_opt_free_args(&arguments);
        return 2;
    }
    fuse_cmdline_opts command{};
    if (fuse_parse_cmdline(&arguments, &command) != 0 || command.mountpoint == nullptr) {
        printUsage(argv[0]);
        fuse_opt_free_args(&arguments);
        return 2;
    }
    // Names are read as UTF-8 whatever the caller's locale.
    if (options.caseInsensitive != 0 && std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "%s: --case-insensitive needs the C.UTF-8 locale\n", argv[0]);
        fuse_opt_free_args(&arguments);
        std::free(command.mountpoint);
        return 2;
    }
    sourceFolder = ::open(options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFolder < 0) {
        std::perror(options.source);
        return 1;
    }
    // The caller's umask is applied by the kernel already; the worker threads inherit a timer
    // slack of 1 ns, so that a 500 µs latency is not stretched by the default 50 µs.
    ::umask(0);
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    const fuse_operations operations = makeOperations();
    fuse* system = fuse_new(&arguments, &operations, sizeof(operations), nullptr);
    if (system == nullptr) {
        return 3;
    }
    int result = 4;
    if (fuse_mount(system, command.mountpoint) == 0) {
        fuse_session* session = fuse_get_session(system);
        const fuse_custom_io io{exchangeWrite, exchangeRead, nullptr, nullptr};
        result = 5;
        if (fuse_session_custom_io(session, &io, fuse_session_fd(session)) == 0 &&
            fuse_daemonize(command.foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
            fuse_loop_config* loop = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(loop, command.max_threads);
            fuse_loop_cfg_set_clone_fd(loop, static_cast<unsigned>(command.clone_fd));
            result = fuse_loop_mt(system, loop) == 0 ? 0 : 7;
            fuse_loop_cfg_destroy(loop);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(system);
    }
    fuse_destroy(system);
    std::free(command.mountpoint);
    fuse_opt_free_args(&arguments);
    return result;
}
