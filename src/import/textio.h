// Text file access for the import reader: open, create, close, position, read a block, read a
// line, write a block and write a line, over POSIX file descriptors. Every operation reports
// through a status word: 0 success, 101 end of file, 104 a write that wrote fewer bytes than
// asked (disk full), any other number an operating-system error (StatusFromErrno). A success
// always sets the status to 0, so it clears an earlier failure held in the same word.
//
// Line ends: CR, LF and Ctrl-Z each end a line; a second line-end character right after the first
// belongs to the same line end (CR LF, LF CR, CR CR, LF LF). A Ctrl-Z as the first byte of a read
// is the end of the file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace itpost {

using FileHandle = int;  // a file descriptor; -1 stands for no file
inline constexpr FileHandle kNoFile = -1;

// Where the writes of WriteBlock and WriteLine go. The system's writer calls write(2); a test
// passes one that fails when it chooses (a full disk at the Nth write), which the real disk does
// not do on demand. It is not a host service: plain text files are the module's own.
class TextFileWriter {
  public:
    virtual ~TextFileWriter() = default;
    // As write(2): the number of bytes written, or -1 with errno set.
    virtual ssize_t Write(FileHandle handle, const void* buffer, std::size_t count);
};
// The writer that calls write(2). It keeps no state.
TextFileWriter& SystemWriter();

using FilePosition = std::int64_t;  // byte offset from the start of the file

enum OpenMode : int {
    kOpenRead = 0,    // an existing file, read only
    kOpenCreate = 1,  // created (or emptied if it exists) and open for writing
};

enum SeekMethod : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

// Capacity of the buffer of ReadLineString: a longer line is read as more than one line.
inline constexpr std::size_t kLineStringCapacity = 260;

// The handle is set to -1 first and receives the new descriptor on success. Paths of any length.
void OpenTextFile(const std::string& name, int mode, FileHandle& handle, Status& status);
void CloseTextFile(FileHandle handle, Status& status);
// Moves by the signed offset in position (method: from the start, the current position or the
// end); on success position receives the new absolute position, on failure it is left alone.
void SeekFile(FilePosition& position, FileHandle handle, int method, Status& status);
void RewindFile(FileHandle handle, Status& status);
void TellPosition(FileHandle handle, FilePosition& position, Status& status);
void SeekPosition(FileHandle handle, FilePosition& position, Status& status);
// Reads up to count bytes; count receives the number read. No byte read is status 101.
void ReadBlock(FileHandle handle, void* buffer, std::size_t& count, Status& status);
// Reads one line of at most capacity bytes; length excludes the line end. The bytes of the buffer
// past the line, up to the capacity, are set to zero. The file is left just after the line end
// (a block is read and the position moved back), so a longer line comes back in pieces.
void ReadLine(FileHandle handle, std::size_t capacity, char* buffer, std::size_t& length,
              Status& status);
// ReadLine with a buffer of kLineStringCapacity bytes; text receives at most maxLength
// characters of the line.
void ReadLineString(FileHandle handle, std::size_t maxLength, std::string& text, Status& status);
// Writes count bytes; fewer written is status 104.
void WriteBlock(FileHandle handle, const void* buffer, std::size_t count, Status& status,
                TextFileWriter& writer = SystemWriter());
// Writes count bytes and CR LF, unless the last byte is Ctrl-Z (then no CR LF); an empty line
// writes nothing. When a write fails (104 when the disk fills up, or any other error) the
// incomplete line is rolled back (RollBackLine), so the file never holds part of a line; the
// status stays that of the failure.
void WriteLine(FileHandle handle, std::size_t capacity, const void* buffer, std::size_t count,
               Status& status, TextFileWriter& writer = SystemWriter());
void WriteStringLine(FileHandle handle, std::string_view text, Status& status);
// Cuts the file to length bytes and leaves the position there: for files whose format a
// RollBackLine mark would break (JSON Lines), a line whose write failed is taken back whole.
void CutFile(FileHandle handle, FilePosition length, Status& status);
// Opens a file an earlier run wrote, to go on writing it after its first length bytes: the rest
// is cut away. A file shorter than length is not the one that run left (87); never through a
// link.
void OpenToGoOn(const std::string& name, FilePosition length, FileHandle& handle, Status& status);
// Takes back a line whose writing failed: a Ctrl-Z is written where the line began (start), the
// file is cut just after it and the position is left on it, so the file ends before the lost
// line and a later line replaces the mark. The mark overwrites a byte already written, so it
// needs no new space; when nothing of the line was written the file is only cut back.
void RollBackLine(FileHandle handle, FilePosition start, TextFileWriter& writer = SystemWriter());

// True when path names the same file as the open handle (same device and inode, through any
// link). False when path does not exist or either cannot be examined.
bool SameFile(const std::string& path, FileHandle handle);

// A read-only file with a read-ahead buffer, for the import file: a million lines must not cost
// two system calls and a 4096-byte copy each. Its results are those of the plain operations
// above on the same file (the lines, the positions, end of file); only the number of system
// calls differs. Lines read with ReadLine are counted as a text editor counts them (an LF, or a
// CR not directly followed by LF, ends a line), so that a record can be named by its line.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    void Open(const std::string& name, Status& status);
    void Close(Status& status);
    bool IsOpen() const { return fd_ != kNoFile; }
    FileHandle handle() const { return fd_; }

    FilePosition Tell() const { return bufferStart_ + static_cast<FilePosition>(next_); }
    // Absolute position; within the buffered bytes no system call is made.
    void Seek(FilePosition position, Status& status);
    // ReadBlock: up to count bytes, count receives the number read; none is status 101.
    void Read(void* buffer, std::size_t& count, Status& status);
    // ReadLine, except that the bytes of the buffer past the line are left as they were.
    void ReadLine(std::size_t capacity, char* buffer, std::size_t& length, Status& status);
    // 1-based number of the text line the next ReadLine starts in.
    std::int32_t LineNumber() const { return lineNumber_; }

  private:
    // Makes at least want bytes available from next_ on, or all that is left of the file.
    void Fill(std::size_t want, Status& status);
    std::size_t Available() const { return length_ - next_; }

    FileHandle fd_ = kNoFile;
    std::vector<char> buffer_;
    FilePosition bufferStart_ = 0;  // file offset of buffer_[0]
    std::size_t length_ = 0;        // bytes held
    std::size_t next_ = 0;          // index of the next byte to deliver
    std::int32_t lineNumber_ = 1;
    bool lastWasCR_ = false;
};

}  // namespace itpost
