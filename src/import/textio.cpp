#include "import/textio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace itpost {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
constexpr char kEOF = 0x1A;  // Ctrl-Z
// Lines up to this length (a record buffer's) are written with their CR LF in one write.
constexpr std::size_t kOneWriteLine = 4096;

inline bool IsLineEnd(char c) {
    return c == kCR || c == kLF || c == kEOF;
}

Status LastError() {
    return StatusFromErrno(errno);
}

// read() that retries an interrupted call.
ssize_t ReadSome(int fd, void* buffer, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The line rule on n bytes just read: the line's length and how many bytes it used up (the line
// and its line end of one or two characters).
void SplitLine(const char* bytes, std::size_t n, std::size_t& length, std::size_t& used) {
    std::size_t i = 0;
    while (i < n && !IsLineEnd(bytes[i])) ++i;
    length = i;
    if (i == n) {
        used = n;
        return;
    }
    used = i + 1;
    if (used < n && IsLineEnd(bytes[used])) ++used;
}

}  // namespace

void OpenTextFile(const std::string& name, int mode, FileHandle& handle, Status& status) {
    handle = kNoFile;
    // A file the run writes is never written through a link: a link put in its place could
    // point anywhere. Files read are the user's own and may be links.
    int flags = mode == kOpenCreate ? (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW) : O_RDONLY;
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status = LastError();
        return;
    }
    handle = fd;
    status = st::kOk;
}

void OpenToGoOn(const std::string& name, FilePosition length, FileHandle& handle, Status& status) {
    handle = kNoFile;
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status = LastError();
        return;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || end < length) {
        status = end < 0 ? LastError() : st::kInvalidParameter;
        ::close(fd);
        return;
    }
    CutFile(fd, length, status);
    FilePosition at = length;
    if (status == st::kOk) SeekFile(at, fd, kFromStart, status);
    if (status != st::kOk) {
        ::close(fd);
        return;
    }
    handle = fd;
}

void CloseTextFile(FileHandle handle, Status& status) {
    // A descriptor is released even when close reports an error; retrying could close another.
    status = ::close(handle) == 0 ? st::kOk : LastError();
}

void SeekFile(FilePosition& position, FileHandle handle, int method, Status& status) {
    int whence = method == kFromCurrent ? SEEK_CUR : method == kFromEnd ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(handle, static_cast<off_t>(position), whence);
    if (r < 0) {
        status = LastError();
        return;
    }
    position = static_cast<FilePosition>(r);
    status = st::kOk;
}

void RewindFile(FileHandle handle, Status& status) {
    FilePosition p = 0;
    SeekFile(p, handle, kFromStart, status);
}

void TellPosition(FileHandle handle, FilePosition& position, Status& status) {
    FilePosition p = 0;
    SeekFile(p, handle, kFromCurrent, status);
    if (status == st::kOk) position = p;
}

void SeekPosition(FileHandle handle, FilePosition& position, Status& status) {
    FilePosition p = position;
    SeekFile(p, handle, kFromStart, status);
    if (status == st::kOk) position = p;
}

void ReadBlock(FileHandle handle, void* buffer, std::size_t& count, Status& status) {
    ssize_t n = ReadSome(handle, buffer, count);
    if (n < 0) {
        status = LastError();
        return;
    }
    count = static_cast<std::size_t>(n);
    status = n == 0 ? st::kNotFound : st::kOk;
}

void ReadLine(FileHandle handle, std::size_t capacity, char* buffer, std::size_t& length,
              Status& status) {
    length = 0;
    std::size_t n = capacity;
    ReadBlock(handle, buffer, n, status);
    if (status == st::kOk && buffer[0] == kEOF) status = st::kNotFound;
    if (status != st::kOk) return;
    std::size_t used;
    SplitLine(buffer, n, length, used);
    if (length < n) std::memset(buffer + length, 0, capacity - length);
    if (used < n) {
        FilePosition back = -static_cast<FilePosition>(n - used);
        SeekFile(back, handle, kFromCurrent, status);
    }
}

void ReadLineString(FileHandle handle, std::size_t maxLength, std::string& text, Status& status) {
    char buffer[kLineStringCapacity];
    std::size_t length = 0;
    ReadLine(handle, sizeof buffer, buffer, length, status);
    text.assign(buffer, std::min(length, maxLength));
}

ssize_t TextFileWriter::Write(FileHandle handle, const void* buffer, std::size_t count) {
    return ::write(handle, buffer, count);
}

TextFileWriter& SystemWriter() {
    static TextFileWriter writer;  // stateless: every call goes straight to write(2)
    return writer;
}

void WriteBlock(FileHandle handle, const void* buffer, std::size_t count, Status& status,
                TextFileWriter& writer) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = writer.Write(handle, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = LastError();  // a full disk or file size limit maps to 104
            return;
        }
        if (n == 0) {
            status = st::kShortWrite;
            return;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    status = st::kOk;
}

void WriteLine(FileHandle handle, std::size_t /*capacity*/, const void* buffer, std::size_t count,
               Status& status, TextFileWriter& writer) {
    FilePosition start = 0;
    SeekFile(start, handle, kFromCurrent, status);
    if (status != st::kOk) return;
    if (count == 0) return;
    const char* bytes = static_cast<const char*>(buffer);
    const bool crlf = bytes[count - 1] != kEOF;
    static const char kCRLF[2] = {kCR, kLF};
    if (crlf && count <= kOneWriteLine) {
        // The line and its line end in one write: a process killed while writing leaves the
        // line whole or not there at all.
        char joined[kOneWriteLine + 2];
        std::memcpy(joined, bytes, count);
        std::memcpy(joined + count, kCRLF, 2);
        WriteBlock(handle, joined, count + 2, status, writer);
    } else {
        WriteBlock(handle, buffer, count, status, writer);
        if (status == st::kOk && crlf) WriteBlock(handle, kCRLF, 2, status, writer);
    }
    // Whatever made the write fail (a full disk, an I/O error), the part of the line that was
    // written must not stay: a later line would be joined to it.
    if (status != st::kOk) RollBackLine(handle, start, writer);
}

void RollBackLine(FileHandle handle, FilePosition start, TextFileWriter& writer) {
    // What these steps report is not looked at: the line is lost either way and the caller's
    // status says so.
    Status ignored;
    FilePosition p = start;
    SeekFile(p, handle, kFromStart, ignored);
    if (ignored != st::kOk) return;
    WriteBlock(handle, &kEOF, 1, ignored, writer);
    // Without the mark (no byte of the line was written and there is no room for one) the file
    // is cut where the line began.
    CutFile(handle, ignored == st::kOk ? start + 1 : start, ignored);
    p = start;
    SeekFile(p, handle, kFromStart, ignored);
}

void CutFile(FileHandle handle, FilePosition length, Status& status) {
    int r;
    do {
        r = ::ftruncate(handle, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        status = LastError();
        return;
    }
    FilePosition p = length;
    SeekFile(p, handle, kFromStart, status);
}

void WriteStringLine(FileHandle handle, std::string_view text, Status& status) {
    WriteLine(handle, text.size(), text.data(), text.size(), status);
}

bool SameFile(const std::string& path, FileHandle handle) {
    struct stat a, b;
    if (::stat(path.c_str(), &a) != 0 || ::fstat(handle, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- InputFile ---------------------------------------------------------------------------------

namespace {
constexpr std::size_t kInputBuffer = 64 * 1024;
}

InputFile::~InputFile() {
    if (fd_ != kNoFile) ::close(fd_);
}

void InputFile::Open(const std::string& name, Status& status) {
    if (fd_ != kNoFile) {
        Status ignored;
        Close(ignored);
    }
    OpenTextFile(name, kOpenRead, fd_, status);
    if (status != st::kOk) return;
    if (buffer_.size() < kInputBuffer) buffer_.resize(kInputBuffer);
    bufferStart_ = 0;
    length_ = next_ = 0;
    lineNumber_ = 1;
    lastWasCR_ = false;
}

void InputFile::Close(Status& status) {
    status = st::kOk;
    if (fd_ == kNoFile) return;
    CloseTextFile(fd_, status);
    fd_ = kNoFile;
    bufferStart_ = 0;
    length_ = next_ = 0;
}

void InputFile::Seek(FilePosition position, Status& status) {
    if (position >= bufferStart_ && position <= bufferStart_ + static_cast<FilePosition>(length_)) {
        next_ = static_cast<std::size_t>(position - bufferStart_);
        status = st::kOk;
        return;
    }
    FilePosition p = position;
    SeekFile(p, fd_, kFromStart, status);
    if (status != st::kOk) return;
    bufferStart_ = p;
    length_ = next_ = 0;
}

void InputFile::Fill(std::size_t want, Status& status) {
    status = st::kOk;
    if (Available() >= want) return;
    if (want > buffer_.size()) buffer_.resize(want);
    // Keep what is left at the front; the file position is always bufferStart_ + length_.
    if (next_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + next_, Available());
        bufferStart_ += static_cast<FilePosition>(next_);
        length_ -= next_;
        next_ = 0;
    }
    while (length_ < want) {
        ssize_t n = ReadSome(fd_, buffer_.data() + length_, buffer_.size() - length_);
        if (n < 0) {
            status = LastError();
            return;
        }
        if (n == 0) return;  // the end of the file
        length_ += static_cast<std::size_t>(n);
    }
}

void InputFile::Read(void* buffer, std::size_t& count, Status& status) {
    Fill(count, status);
    if (status != st::kOk) return;
    std::size_t n = std::min(count, Available());
    if (n) std::memcpy(buffer, buffer_.data() + next_, n);
    next_ += n;
    count = n;
    status = n == 0 ? st::kNotFound : st::kOk;
}

void InputFile::ReadLine(std::size_t capacity, char* buffer, std::size_t& length, Status& status) {
    length = 0;
    Fill(capacity, status);
    if (status != st::kOk) return;
    std::size_t n = std::min(capacity, Available());
    const char* bytes = buffer_.data() + next_;
    if (n == 0) {
        status = st::kNotFound;
        return;
    }
    if (bytes[0] == kEOF) {
        // As a block read would: the bytes read are used up and the file has ended.
        next_ += n;
        status = st::kNotFound;
        return;
    }
    std::size_t used;
    SplitLine(bytes, n, length, used);
    std::memcpy(buffer, bytes, length);
    // An LF right after a CR (even across two reads) ends the same text line as the CR.
    if (length > 0) lastWasCR_ = false;
    for (std::size_t i = length; i < used; ++i) {
        char c = bytes[i];
        if (c == kCR || (c == kLF && !lastWasCR_)) ++lineNumber_;
        lastWasCR_ = c == kCR;
    }
    next_ += used;
}

}  // namespace itpost
