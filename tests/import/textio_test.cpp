// Text file access: the line rules, positions, errors, and the roll-back of a short write; the
// read-ahead input file must give exactly what the plain operations give.
#include "import/textio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::TempDir;

// One read as both readers report it. The defaulted comparison covers text, status and position
// together, so two whole vectors can be compared with one EXPECT_EQ and a difference in any of the
// three fails the test.
struct LineRead {
    std::string text;
    Status status;
    FilePosition after;  // position after the read
    bool operator==(const LineRead&) const = default;
};

// GoogleTest finds this operator through the namespace of LineRead and uses it to print the
// elements of a vector that differs. The text goes out raw, so a control character in it appears
// as itself and not as an escape.
std::ostream& operator<<(std::ostream& os, const LineRead& r) {
    return os << "{\"" << r.text << "\" " << r.status << " @" << r.after << "}";
}

// Reads lines with the plain ReadLine until a non-zero status (included).
std::vector<LineRead> PlainLines(const std::string& path, std::size_t capacity) {
    // This is the reference side of the comparison. Whatever is recorded here must be recorded in
    // the same way by BufferedLines, or the two vectors differ for reasons that have nothing to do
    // with the readers.
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenRead, fd, status);
    EXPECT_EQ(status, 0);
    std::vector<LineRead> out;
    std::vector<char> buffer(capacity);
    // The bound turns a reader that does not reach the end of the file into a failed comparison
    // instead of a test that hangs.
    for (int guard = 0; guard < 100000; ++guard) {
        // Starts at a wrong value, so a ReadLine that reports success without setting the length
        // does not pass by accident.
        std::size_t length = 99;
        ReadLine(fd, capacity, buffer.data(), length, status);
        FilePosition p = -1;
        // The position is asked for with a status of its own. A successful TellPosition sets its
        // status to 0, which would wipe out the result of the read, and the loop below would then
        // miss the end of the file.
        Status s2;
        TellPosition(fd, p, s2);
        // After a failed read the text is recorded as empty whatever the buffer holds, so the last
        // entry is an empty text with the ending status and the position where reading stopped.
        out.push_back({std::string(buffer.data(), status == 0 ? length : 0), status, p});
        if (status != 0) break;
    }
    CloseTextFile(fd, status);
    return out;
}

// The same loop over an InputFile. When lineNumbers is given it gets one entry per read, the read
// that meets the end included, so it ends up as long as the returned vector.
std::vector<LineRead> BufferedLines(const std::string& path, std::size_t capacity,
                                    std::vector<std::int32_t>* lineNumbers = nullptr) {
    InputFile file;
    Status status;
    file.Open(path, status);
    EXPECT_EQ(status, 0);
    std::vector<LineRead> out;
    std::vector<char> buffer(capacity);
    for (int guard = 0; guard < 100000; ++guard) {
        // Taken before the read, so it is the number of the line about to be read and not of the
        // one just returned.
        if (lineNumbers) lineNumbers->push_back(file.LineNumber());
        std::size_t length = 99;
        file.ReadLine(capacity, buffer.data(), length, status);
        // Tell must give the place just after the line handed out, not how far the file was read
        // ahead; otherwise it would differ from the position PlainLines gets from TellPosition.
        out.push_back({std::string(buffer.data(), status == 0 ? length : 0), status, file.Tell()});
        if (status != 0) break;
    }
    return out;
}

// One file content with the lines expected of it. The name becomes part of the test's name, so it
// must be unique in the table and made of letters, digits or underscores.
struct LineCase {
    const char* name;
    std::string bytes;
    // The most bytes one read may take. Line-end characters count against it too, which is what
    // the cases with a capacity of 4 depend on.
    std::size_t capacity;
    std::vector<std::string> lines;  // then status 101
};

class ReadLineRules : public ::testing::TestWithParam<LineCase> {};

// The plain reader is checked against the table first and the read-ahead file against the plain
// reader after that, so a failure tells which of the two broke the rule. Positions are not in the
// table; they are checked by that second comparison alone.
TEST_P(ReadLineRules, LinesThenEndOfFile) {
    const LineCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("f.txt", c.bytes);
    std::vector<LineRead> plain = PlainLines(path, c.capacity);
    // The extra entry is the read that met the end of the file. This has to stop the test on
    // failure, because the loop below indexes plain by the number of expected lines.
    ASSERT_EQ(plain.size(), c.lines.size() + 1);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(plain[i].status, 0) << i;
        EXPECT_EQ(plain[i].text, c.lines[i]) << i;
    }
    EXPECT_EQ(plain.back().status, st::kNotFound);
    // The read-ahead file gives the same lines, statuses and positions.
    EXPECT_EQ(BufferedLines(path, c.capacity), plain);
}

// Longer than the capacity of 4096 it is read with, so it comes back as a piece of 4096 and one of
// 5000 - 4096 = 904. The line end goes with the second piece, and no empty line follows it.
const std::string k5000(5000, 'x');

// A line ends at CR or LF, and one more CR or LF straight after it, the same or the other, goes
// with it. "A\r\n\nB" is therefore A, then an empty line ended by the second LF, then B. Ctrl-Z
// ends a line when text stands before it and ends the file when a read begins at it. With a
// capacity of 4, "ABC\r\nD" gives ABC from the first four bytes; the LF left over begins the next
// read and makes an empty line.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, ReadLineRules,
    ::testing::Values(LineCase{"CrLfAndNoFinalEnd", "AB\r\nCD", 4096, {"AB", "CD"}},
                      LineCase{"LfCr", "AB\n\rCD\n\r", 4096, {"AB", "CD"}},
                      LineCase{"CrCr", "AB\r\rCD", 4096, {"AB", "CD"}},
                      LineCase{"LfLfLosesTheEmptyLine", "AB\n\nCD\n", 4096, {"AB", "CD"}},
                      LineCase{
                          "CrLfCrLfKeepsOneEmptyLine", "AB\r\n\r\nCD\r\n", 4096, {"AB", "", "CD"}},
                      LineCase{"LoneCrAndLoneLf", "A\rB\nC", 4096, {"A", "B", "C"}},
                      LineCase{"CtrlZInsideEndsALine",
                               "AB\x1A"
                               "CD\r\n",
                               4096,
                               {"AB", "CD"}},
                      LineCase{"CtrlZAtTheStartOfARead",
                               "AB\r\n\x1A"
                               "CD\r\n",
                               4096,
                               {"AB"}},
                      LineCase{"CtrlZAtTheVeryStart",
                               "\x1A"
                               "AB\r\n",
                               4096,
                               {}},
                      LineCase{"EmptyFile", "", 4096, {}},
                      LineCase{"LongLineInPieces",
                               k5000 + "\r\nZ",
                               4096,
                               {std::string(4096, 'x'), std::string(904, 'x'), "Z"}},
                      LineCase{"CrLfSplitByTheCapacity", "ABC\r\nD", 4, {"ABC", "", "D"}},
                      LineCase{"LineOfExactlyTheCapacity", "ABCD\r\nE", 4, {"ABCD", "", "E"}},
                      LineCase{"ThreeLineEndsMakeTwo", "A\r\n\nB", 4096, {"A", "", "B"}}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return i.param.name; });

// The capacity of 8 spans "AB", CR LF and "CDEF". The bytes of the next line must neither remain
// in the buffer nor count as read, which is why the position has to be 4 and not 8.
TEST(ReadLine, ZeroFillsTheBufferPastTheLine) {
    TempDir dir;
    std::string path = dir.write("f.txt", "AB\r\nCDEFGH");
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenRead, fd, status);
    char buffer[8];
    // Filled with a visible character, so that a byte ReadLine leaves untouched shows up in the
    // comparison with zeros.
    std::memset(buffer, '#', sizeof buffer);
    std::size_t length;
    ReadLine(fd, sizeof buffer, buffer, length, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(buffer, 8), std::string("AB") + std::string(6, '\0'));
    FilePosition p;
    TellPosition(fd, p, status);
    EXPECT_EQ(p, 4);  // just after CR LF
    CloseTextFile(fd, status);
}

// The maximum limits what is kept, not what is read: after "ABC" the next call starts at the y
// line, and "DEFG" is lost without an error.
TEST(ReadLine, ReadLineStringCutsToTheMaximumAndReadsLongLinesAsTwo) {
    TempDir dir;
    std::string path = dir.write("f.txt", "ABCDEFG\r\n" + std::string(300, 'y') + "\r\n");
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenRead, fd, status);
    std::string text;
    ReadLineString(fd, 3, text, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "ABC");
    ReadLineString(fd, 255, text, status);
    EXPECT_EQ(text, std::string(255, 'y'));  // 260 read, 255 kept
    ReadLineString(fd, 255, text, status);
    // The first read took 260 of the 300 characters, so 300 - 260 = 40 are left. The five
    // characters between the 255 kept and the 260 read do not come back.
    EXPECT_EQ(text, std::string(40, 'y'));
    ReadLineString(fd, 255, text, status);
    EXPECT_EQ(status, st::kNotFound);
    CloseTextFile(fd, status);
}

// Random files of letters and line-end characters, read with random capacities: the read-ahead
// file agrees with the plain operations on every line, status and position.
TEST(InputFile, AgreesWithThePlainReadLineOnRandomFiles) {
    TempDir dir;
    // The seed is fixed and the sequence of mt19937 is laid down by the standard, so a failing
    // round fails again in the next run.
    std::mt19937 rng(12345);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\x1A', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Between 0 and 199 bytes, so empty files come up as well.
        std::size_t n = rng() % 200;
        for (std::size_t i = 0; i < n; ++i) {
            // Values 0 to 5 of 20 pick from the alphabet, which gives CR, LF and Ctrl-Z about one
            // byte in twenty each; the other values become a, b or c.
            unsigned r = rng() % 20;
            bytes.push_back(r < 6 ? alphabet[r] : 'a' + static_cast<char>(r % 3));
        }
        // Ctrl-Z at the start of a read ends the file, so files full of it would test little
        // beyond their first lines. In about half of the files that have one, some two thirds of
        // them are turned into z.
        if (bytes.find('\x1A') != std::string::npos && rng() % 2) {
            // keep some files whose Ctrl-Z is rare
            for (char& c : bytes)
                if (c == '\x1A' && rng() % 3) c = 'z';
        }
        // From 1 to 12, short enough that many reads stop inside a line or between the two
        // characters of a line end.
        std::size_t capacity = 1 + rng() % 12;
        std::string path = dir.write("r.txt", bytes);
        ASSERT_EQ(BufferedLines(path, capacity), PlainLines(path, capacity))
            << "round " << round << " capacity " << capacity;
    }
}

// A line number counts line ends as an editor shows them, while ReadLine takes LF CR as a single
// end. After "D" one read passes two line ends, so the number goes from 4 to 6 although no empty
// line was returned.
TEST(InputFile, CountsLinesAsAnEditorDoes) {
    TempDir dir;
    // Lines: 1 "A" (CR LF), 2 "B" (LF), 3 "C" (CR), 4 "D" (LF), 5 empty (CR), 6 "E".
    std::string path = dir.write("f.txt", "A\r\nB\nC\rD\n\rE");
    std::vector<std::int32_t> numbers;
    std::vector<LineRead> lines = BufferedLines(path, 4096, &numbers);
    ASSERT_EQ(lines.size(), 6u);  // A B C D E, then 101
    EXPECT_EQ(lines[3].text, "D");
    EXPECT_EQ(lines[4].text, "E");
    // One number per read, taken before it. The last 6 belongs to the read that met the end: "E"
    // has no line end after it, so the count does not move on.
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 6, 6}));
}

// The offsets lie far forward, then far back, then five bytes before the end, so the file must
// drop or refill what it has read ahead and still agree with Tell.
TEST(InputFile, SeeksAndReadsBlocksLikeThePlainFile) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    std::string path = dir.write("f.bin", bytes);
    InputFile file;
    Status status;
    file.Open(path, status);
    ASSERT_EQ(status, 0);
    char buf[10];
    for (FilePosition p : {FilePosition{150000}, FilePosition{3}, FilePosition{199995}}) {
        file.Seek(p, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(file.Tell(), p);
        // Goes in as the room in the buffer and comes back as the number of bytes read, so it must
        // be set again before every call.
        std::size_t n = sizeof buf;
        file.Read(buf, n, status);
        ASSERT_EQ(status, 0);
        // At 199995 only 200000 - 199995 = 5 bytes are left. A short read like this one is a
        // success; the end is reported by the next read, which gets nothing.
        std::size_t expect = std::min<std::size_t>(10, bytes.size() - static_cast<std::size_t>(p));
        EXPECT_EQ(n, expect);
        EXPECT_EQ(std::string(buf, n), bytes.substr(static_cast<std::size_t>(p), expect));
    }
    std::size_t n = sizeof buf;
    file.Read(buf, n, status);
    EXPECT_EQ(status, st::kNotFound);
    EXPECT_EQ(n, 0u);
    // A position before the start of the file must be refused.
    file.Seek(-1, status);
    EXPECT_NE(status, 0);
}

// The three failures are a name that is not there, a path that goes through a plain file as if it
// were a directory, and creating a file where a directory stands.
TEST(TextFile, OpenErrorsAreOperatingSystemNumbersAndLeaveNoHandle) {
    TempDir dir;
    dir.write("plain", "x");
    struct Case {
        std::string path;
        int mode;
        Status status;
    } cases[] = {
        {dir.file("missing.txt"), kOpenRead, st::kFileNotFound},
        {dir.file("plain/below"), kOpenRead, st::kPathNotFound},
        {dir.path(), kOpenCreate, st::kAccessDenied},
    };
    for (const Case& c : cases) {
        // Starts as a plausible handle, so the check for kNoFile proves that a failed open
        // overwrites it. A caller that closes the handle after a failure then does not close some
        // other file.
        FileHandle fd = 42;
        Status status = 0;
        OpenTextFile(c.path, c.mode, fd, status);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(fd, kNoFile) << c.path;
    }
}

TEST(TextFile, PathsLongerThanEightyCharactersWork) {
    TempDir dir;
    std::string sub = dir.makeDirectory(std::string(120, 'd'));
    std::string path = sub + "/" + std::string(100, 'f') + ".txt";
    // Guards the premise of the test: 120 + 1 + 100 + 4 characters make 225 before the temporary
    // directory's own path is added.
    ASSERT_GT(path.size(), 200u);
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenCreate, fd, status);
    ASSERT_EQ(status, 0);
    WriteStringLine(fd, "hello", status);
    EXPECT_EQ(status, 0);
    CloseTextFile(fd, status);
    OpenTextFile(path, kOpenRead, fd, status);
    std::string line;
    ReadLineString(fd, 255, line, status);
    EXPECT_EQ(line, "hello");
    CloseTextFile(fd, status);
}

// SeekFile's first argument goes in as the offset and comes back as the new position from the
// start of the file: 4, then 4 + 3 = 7, then 10 - 2 = 8. Going back 100 from 8 would land before
// the start, so it is refused and the position stays at 8.
TEST(TextFile, SeekMethodsAndAFailedSeekLeavesThePosition) {
    TempDir dir;
    std::string path = dir.write("f.txt", "0123456789");
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenRead, fd, status);
    FilePosition p = 4;
    SeekFile(p, fd, kFromStart, status);
    EXPECT_EQ(p, 4);
    p = 3;
    SeekFile(p, fd, kFromCurrent, status);
    EXPECT_EQ(p, 7);
    p = -2;
    SeekFile(p, fd, kFromEnd, status);
    EXPECT_EQ(p, 8);
    p = -100;
    SeekFile(p, fd, kFromCurrent, status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(p, -100);  // left as given
    FilePosition tell = -1;
    TellPosition(fd, tell, status);
    EXPECT_EQ(status, 0);  // a success clears the earlier failure
    EXPECT_EQ(tell, 8);
    FilePosition abs = 2;
    SeekPosition(fd, abs, status);
    EXPECT_EQ(abs, 2);
    RewindFile(fd, status);
    TellPosition(fd, tell, status);
    EXPECT_EQ(tell, 0);
    char c[20];
    std::size_t n = sizeof c;
    // The buffer is larger than the file, so the first block comes back short with 10 bytes, and
    // the next one finds nothing and reports the end.
    ReadBlock(fd, c, n, status);
    EXPECT_EQ(n, 10u);
    n = sizeof c;
    ReadBlock(fd, c, n, status);
    EXPECT_EQ(status, st::kNotFound);
    CloseTextFile(fd, status);
}

// An empty text writes no line at all, through WriteLine and WriteStringLine alike, so no blank
// line stands between AB and CD. A text of Ctrl-Z alone gets no line end, which makes 4 + 4 + 1 =
// 9 bytes in the file.
TEST(WriteLine, EmptyLineCtrlZLineAndOrdinaryLines) {
    TempDir dir;
    std::string path = dir.file("out.txt");
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenCreate, fd, status);
    ASSERT_EQ(status, 0);
    WriteLine(fd, 10, "", 0, status);  // nothing at all
    EXPECT_EQ(status, 0);
    WriteLine(fd, 10, "AB", 2, status);
    WriteStringLine(fd, "", status);
    WriteStringLine(fd, "CD", status);
    WriteLine(fd, 1, "\x1A", 1, status);  // alone, no CR LF
    EXPECT_EQ(status, 0);
    CloseTextFile(fd, status);
    EXPECT_EQ(dir.read("out.txt"), "AB\r\nCD\r\n\x1A");
}

TEST(WriteLine, CreateEmptiesAnExistingFile) {
    TempDir dir;
    std::string path = dir.write("out.txt", "old content that is long");
    FileHandle fd;
    Status status;
    OpenTextFile(path, kOpenCreate, fd, status);
    WriteStringLine(fd, "new", status);
    CloseTextFile(fd, status);
    EXPECT_EQ(dir.read("out.txt"), "new\r\n");
}

// A full disk, simulated with a file size limit in a child process (SIGXFSZ ignored, so the
// write fails with EFBIG). The child writes lines until one fails and exits with that status.
int WriteUntilFull(const std::string& path, rlim_t limit, const std::string& line,
                   int& linesWritten) {
    // The exit code carries the first failing status; the pipe carries the number of lines written
    // and the status of the later attempt.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    // The limit is set in a child because it holds for the whole process. The hard limit is
    // lowered too, and a process without privileges cannot raise that again.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        FileHandle fd;
        Status status;
        OpenTextFile(path, kOpenCreate, fd, status);
        int count = 0;
        // The count is bounded so that a limit which takes no effect ends the loop too.
        while (status == 0 && count < 1000) {
            WriteStringLine(fd, line, status);
            if (status == 0) ++count;
        }
        // A later line after the roll-back: refused again, and rolled back again.
        Status again = 0;
        WriteStringLine(fd, line, again);
        ::close(fd);
        // Both values are cut to one byte, which is enough for the few lines that fit under the
        // limits used here.
        unsigned char msg[2] = {static_cast<unsigned char>(count),
                                static_cast<unsigned char>(again)};
        // _exit leaves without running the exit handlers or flushing the stream buffers copied
        // from the test process, whose output would otherwise appear twice. The code 250 stands
        // for a report that could not be sent.
        if (::write(pipefd[1], msg, 2) != 2) ::_exit(250);
        ::_exit(status & 0xFF);
    }
    ::close(pipefd[1]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    unsigned char msg[2] = {0, 0};
    // The child has ended by now and the parent's own write end is closed, so a missing report
    // gives end of file here instead of blocking. The count then becomes 255, which no case
    // expects.
    if (::read(pipefd[0], msg, 2) != 2) msg[0] = 255;
    ::close(pipefd[0]);
    linesWritten = msg[0];
    // The second attempt must fail in the same way as the first; this is checked here since the
    // return value has room for the first status only.
    EXPECT_EQ(msg[1], st::kShortWrite);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Two lines take 84 bytes. A limit of 100 leaves 16 for the third; 125 leaves 41, its text and one
// byte of its line end; 85 leaves a single byte, which the mark then takes over. In each case the
// mark goes to offset 84, where the third line began, so it needs no room beyond what the line
// had.
TEST(WriteLine, AShortWriteIsRolledBackToACtrlZWhereTheLineBegan) {
    TempDir dir;
    const std::string line(40, 'L');  // 42 bytes a line with CR LF
    struct Case {
        rlim_t limit;
        int lines;
    } cases[] = {
        {100, 2},  // the third line's text is cut short
        {125, 2},  // the third line's text fits, its CR LF does not
        {85, 2},   // exactly room for the mark after two lines
    };
    for (const Case& c : cases) {
        std::string path = dir.file("full.txt");
        int written = -1;
        int status = WriteUntilFull(path, c.limit, line, written);
        EXPECT_EQ(status, st::kShortWrite) << c.limit;
        EXPECT_EQ(written, c.lines) << c.limit;
        std::string expect;
        for (int i = 0; i < c.lines; ++i) expect += line + "\r\n";
        // There is one mark, although the child tried one more line after the first roll-back:
        // that line was rolled back to the same place.
        expect += '\x1A';
        EXPECT_EQ(dir.read("full.txt"), expect) << c.limit;
    }
}

// A write that fails part-way for another reason than a full disk (an I/O error) is rolled back
// the same way: a partial line would have the next line joined to it.
using testing::FailingWriter;

TEST(WriteLine, AnyFailedWriteIsRolledBackAndTheNextLineReplacesTheMark) {
    TempDir dir;
    const std::string path = dir.file("io.txt");
    // A line goes out with its CR LF in one write: failing the second write cuts the second
    // line half-way.
    for (int failAt : {2}) {
        // The writer is handed to all three calls, so its count runs on from line to line and the
        // second line is the one that fails.
        FailingWriter writer(failAt);
        FileHandle fd = kNoFile;
        Status status = 0;
        OpenTextFile(path, kOpenCreate, fd, status);
        ASSERT_EQ(status, 0);
        const std::string first = "first line", second = "second line", third = "third";
        WriteLine(fd, 0, first.data(), first.size(), status, writer);
        EXPECT_EQ(status, 0);
        WriteLine(fd, 0, second.data(), second.size(), status, writer);
        EXPECT_EQ(status, st::kReadFault) << failAt;
        // Read while the file is still open, so the mark has to be in the file as soon as the
        // failed call returns and not just after closing.
        EXPECT_EQ(dir.read("io.txt"), "first line\r\n\x1A") << failAt;
        // The failed call must leave the position at the mark, offset 12 after "first line" and CR
        // LF. The third line then overwrites it, and no Ctrl-Z stays in the middle of the file.
        WriteLine(fd, 0, third.data(), third.size(), status, writer);
        EXPECT_EQ(status, 0);
        CloseTextFile(fd, status);
        EXPECT_EQ(dir.read("io.txt"), "first line\r\nthird\r\n") << failAt;
    }
}

}  // namespace
}  // namespace itpost

namespace itpost::testing {
namespace {

// A file the run creates is never written through a link in its place, even one that appears
// after the run's own checks; a file it reads may be a link (it is the user's).
TEST(OpenTextFile, CreatingThroughALinkIsRefusedAndReadingThroughOneIsNot) {
    TempDir dir;
    const std::string target = dir.write("target.txt", "keep me");
    const std::string link = dir.file("link.txt");
    // Without the link the open below would simply create a new file, and the test would say
    // nothing about links.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    FileHandle fd = kNoFile;
    Status status = 0;
    OpenTextFile(link, kOpenCreate, fd, status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(fd, kNoFile);
    // Checks more than the status: the target must not have been emptied before the open was
    // refused.
    EXPECT_EQ(dir.read("target.txt"), "keep me");
    OpenTextFile(link, kOpenRead, fd, status);
    EXPECT_EQ(status, 0);
    CloseTextFile(fd, status);
}

}  // namespace
}  // namespace itpost::testing
