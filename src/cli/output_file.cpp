/*
 * Writes an output file so that its path shows the finished content or what was there before, not
 * a half-written file. Opening checks the path, holds its directory by descriptor and creates a
 * file there with no name, or with a hidden one; the caller then writes through a buffered stream.
 * Committing forces the data to disk and only then moves the file to its name. Without a
 * successful commit, destruction discards what was written. The calls go open, stream, commit,
 * each relying on the success of the one before.
 */
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <streambuf>

namespace itpost::cli {

namespace {

// Can name a symbolic link only if the mode comes from a call that does not follow links, as lstat
// and the fstatat in commit do not.
std::string KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A name that no file of a company or of a run has: the pages and lists written from them.
bool OwnOutputName(const std::string& name) {
    // The name must be longer than the ending, so a file called just .csv does not count. Case
    // matters too: LIST.CSV does not count.
    for (const std::string_view end : {std::string_view(".html"), std::string_view(".csv")})
        if (name.size() > end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

// A bare name such as items.csv has an empty parent path, which stat and open would not take for
// the current directory; "." stands for it.
std::string ParentOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// Writes into a descriptor through a buffer of its own; the first failure is kept.
class DescriptorBuffer : public std::streambuf {
  public:
    // Does not own the descriptor: OutputFile closes it, and nothing is drained on destruction.
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int failure() const { return failure_; }
    // Writes the whole buffer, however many calls that takes: if write accepts 60 of 100 bytes,
    // the loop goes on with the other 40. After a failure the buffer is still emptied, but nothing
    // more is written and each later call returns false.
    bool drain() {
        const char* p = pbase();
        while (p < pptr() && failure_ == 0) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // errno is set only for a negative result. A write that takes no bytes is counted
                // as a full disk, since retrying it could loop forever.
                failure_ = n < 0 ? errno : ENOSPC;
                break;
            }
            p += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return failure_ == 0;
    }

  protected:
    // Called when the buffer is full. Once drained there is room for c; not_eof keeps a successful
    // call without a character from returning the value that means failure.
    int overflow(int c) override {
        if (!drain()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    int fd_;
    int failure_ = 0;
    char buffer_[1 << 16];
};

}  // namespace

// Returns the reason the path may not be written, or an empty string when it may. It only looks
// and changes nothing, so commit can call it again.
std::string OutputPathRefusal(const std::string& path,
                              const std::vector<std::string>& dataDirectories) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == "..")
        return "--out " + path + " names a directory; name a file";
    // lstat looks at the link itself, where stat would report its target and hide the link. ENOENT
    // is the normal case of a new file; a missing directory gives it too and is caught by the
    // parent check below.
    struct stat target {};
    const bool exists = ::lstat(path.c_str(), &target) == 0;
    if (!exists && errno != ENOENT) return "--out " + path + ": " + std::strerror(errno);
    if (exists && S_ISLNK(target.st_mode))
        return "--out " + path +
               " is a symbolic link; itpost does not write through links (name the file "
               "itself)";
    if (exists && !S_ISREG(target.st_mode))
        return "--out " + path + " is " + KindOf(target.st_mode) +
               "; --out writes a regular file, and never in place of anything else";
    struct stat parent {};
    if (::stat(ParentOf(path).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
        return "cannot write " + path + ": there is no directory " + ParentOf(path);
    for (const std::string& directory : dataDirectories) {
        struct stat data {};
        if (::stat(directory.c_str(), &data) != 0) continue;
        // Directories are compared by device and inode, so another spelling of the path or a link
        // to the directory is still recognised.
        if (data.st_dev == parent.st_dev && data.st_ino == parent.st_ino && !OwnOutputName(name))
            return "--out " + path + " is in the data directory " + directory +
                   ", which holds the company's files and its runs': there --out writes only "
                   "a file whose name ends in .html or .csv; name another file";
        // Only an existing file can share its inode with one of the company's, and it may do so
        // from any directory of the same file system.
        if (!exists) continue;
        // The same file under another name (a hard link) is the same file.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
            struct stat other {};
            const std::string entryName = entry.path().filename().string();
            if (OwnOutputName(entryName) || ::lstat(entry.path().c_str(), &other) != 0) continue;
            if (other.st_dev == target.st_dev && other.st_ino == target.st_ino)
                return "--out " + path + " is the file " + entry.path().string() +
                       " of the data directory; name another file";
        }
    }
    return {};
}

// A descriptor of -1 is not open, and an empty named means there is no name to remove. stream
// points into buffer, so it is declared after it and destroyed first.
struct OutputFile::State {
    std::string path, name;
    int directory = -1;
    int fd = -1;
    std::string named;  // the name the file has in the directory before it is published
    bool committed = false;
    std::unique_ptr<DescriptorBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

// A file still without a name vanishes when its descriptor is closed; one with a hidden name has
// to be unlinked.
OutputFile::~OutputFile() {
    State& s = *state_;
    if (!s.committed && !s.named.empty() && s.directory >= 0)
        ::unlinkat(s.directory, s.named.c_str(), 0);
    if (s.fd >= 0) ::close(s.fd);
    if (s.directory >= 0) ::close(s.directory);
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& dataDirectories,
                      std::string& error) {
    error = OutputPathRefusal(path, dataDirectories);
    if (!error.empty()) return false;
    State& s = *state_;
    s.path = path;
    s.name = std::filesystem::path(path).filename().string();
    // Later steps name files relative to this descriptor, so they stay in the same directory even
    // if its path is renamed meanwhile.
    s.directory = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.directory < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid giving the file a name later,
    // as commit does.
    s.fd = ::openat(s.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (s.fd < 0) {
        // A file system without files of no name: a hidden name of this process's own.
        s.named = "." + s.name + ".tmp" + std::to_string(::getpid());
        s.fd = ::openat(s.directory, s.named.c_str(),
                        O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (s.fd < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            // This name was not created here, perhaps because it existed already; clearing it
            // keeps the destructor from deleting someone else's file.
            s.named.clear();
            return false;
        }
    }
    s.buffer = std::make_unique<DescriptorBuffer>(s.fd);
    s.stream = std::make_unique<std::ostream>(s.buffer.get());
    return true;
}

std::ostream& OutputFile::stream() {
    return *state_->stream;
}

bool OutputFile::commit(std::string& error) {
    State& s = *state_;
    // Takes the code as an argument so that errno is read before building the message can change
    // it.
    auto failed = [&](int code) {
        error = "cannot write " + s.path + ": " + std::strerror(code);
        return false;
    };
    s.stream->flush();
    // flush does nothing on a stream that has already failed, so the buffer is asked itself; it
    // still holds the first error.
    if (!s.buffer->drain()) return failed(s.buffer->failure());
    // Before the rename, so that a crash cannot leave the path naming a file whose data never
    // reached the disk.
    if (::fsync(s.fd) != 0) return failed(errno);
    if (s.named.empty()) {
        // linkat cannot replace an existing file, so the file first gets a hidden name, such as
        // .items.csv.itpost4711 for process 4711, and is renamed from there. The second linkat
        // serves where /proc is not available.
        const std::string link = "." + s.name + ".itpost" + std::to_string(::getpid());
        const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
        if (::linkat(AT_FDCWD, self.c_str(), s.directory, link.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(s.fd, "", s.directory, link.c_str(), AT_EMPTY_PATH) != 0)
            return failed(errno);
        s.named = link;
    }
    // Looking and renaming are one step here: the call succeeds only if nothing is at the path. If
    // something is, the two names are exchanged, so that what was there can be examined before it
    // is removed.
    if (::renameat2(s.directory, s.named.c_str(), s.directory, s.name.c_str(), RENAME_NOREPLACE) ==
        0) {
        s.committed = true;
    } else if (errno == EEXIST && ::renameat2(s.directory, s.named.c_str(), s.directory,
                                              s.name.c_str(), RENAME_EXCHANGE) == 0) {
        // What was at the path is now under the file's own name: only a regular file is
        // replaced; anything else put there since the check goes back.
        struct stat old {};
        if (::fstatat(s.directory, s.named.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(old.st_mode)) {
            ::renameat2(s.directory, s.named.c_str(), s.directory, s.name.c_str(), RENAME_EXCHANGE);
            error = "--out " + s.path + " became " + KindOf(old.st_mode) +
                    " while the file was written; it is left as it is";
            // After the exchange back, named again stands for the file written here, which the
            // destructor removes.
            return false;
        }
        ::unlinkat(s.directory, s.named.c_str(), 0);
        s.committed = true;
    } else if (errno == EINVAL) {
        // A file system that cannot exchange: the path is looked at once more just before.
        if (const std::string refusal = OutputPathRefusal(s.path, {}); !refusal.empty()) {
            error = refusal;
            return false;
        }
        // The check above passes no data directories, as open has already compared the path with
        // them.
        if (::renameat(s.directory, s.named.c_str(), s.directory, s.name.c_str()) != 0)
            return failed(errno);
        s.committed = true;
    } else {
        return failed(errno);
    }
    // The hidden name is gone by now. Syncing the directory makes the rename itself durable; its
    // result is not reported, since the file is already in place.
    s.named.clear();
    ::fsync(s.directory);
    return true;
}

}  // namespace itpost::cli
