/*
 * Inflates the parts of a ZIP archive, parses them as XML, and keeps the rows found in a compact
 * spool. Data runs from Archive through PartStream, which weighs the size of what it inflates,
 * into XmlPart, whose expat callbacks resolve namespaces and pass elements and texts to an
 * XmlHandler. SheetReader gathers cells between BeginRow and EndRow, which writes the row to a
 * ScratchFile; NextRow decodes it again, so Check has to succeed first. Inside the callbacks an
 * error is recorded with the handler's Fail, and XmlPart::Step gives it to its caller.
 */
#include "import/layouts/workbook_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/codepage.h"
#include "host/dates.h"

namespace itpost {
namespace workbook_detail {

namespace {

// The same 64 KiB serve as the bytes parsed in one step, the point at which a scratch file's
// buffer is written out, and the least that is asked for when the spool is read back.
constexpr std::size_t kChunk = std::size_t{1} << 16;
// The most of the XML that may stand between two things the parser reports (an element, a piece
// of text): a tag, comment or instruction longer than this is refused, so that the parser's own
// buffer stays small.
constexpr std::int64_t kMaxToken = std::int64_t{16} << 20;

// U+20AC takes the third branch and becomes E2 82 AC. Surrogate codes are not looked for here:
// TextBuilder::Feed keeps them out before it calls.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ZipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text is copied before zip_error_fini, which may free the string that libzip returned.
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

}  // namespace

std::string Quoted(std::string_view s) {
    std::string q = "\"";
    q.append(s);
    q += '"';
    return q;
}

// 1234567 -> "1,234,567"
std::string Grouped(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 has
        // seven, so before the second (six left) and the fifth (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The spreadsheet's letters of a 0-based column: 0 "A", 25 "Z", 26 "AA".
std::string ColumnLetters(std::int64_t column) {
    std::string s;
    // The letters count from 1 to 26 and have no zero, hence the n - 1 in both places. Column 27
    // starts as n = 28: 27 % 26 gives "B", n becomes 1, which gives "A" in front, so "AB".
    for (std::int64_t n = column + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Only ASCII letters are folded; other bytes, such as those of UTF-8 letters with accents, have to
// be equal. The locale plays no part.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A whole number of digits only, within max; nullopt otherwise.
std::optional<std::int64_t> Digits(std::string_view s, std::int64_t max) {
    // Blanks around the number are dropped, so a caller that wants nothing but digits has to look
    // for itself, as ChooseSheet does.
    s = Trimmed(s);
    if (s.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        // Testing after each digit stops a long number before it can overflow, as long as max is
        // well below a tenth of the type's range. Leading zeros pass: "007" is 7.
        if (n > max) return std::nullopt;
    }
    return n;
}

std::optional<double> Number(std::string_view s) {
    double d = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, d);
    // The whole text has to be the number: "12abc", " 1" and "+1" are refused, and so are "inf"
    // and "nan", which from_chars itself accepts. The decimal sign is a point in any locale.
    if (ec != std::errc() || p != end || !std::isfinite(d)) return std::nullopt;
    return d;
}

// "YYYY-MM-DD" at the start of an ISO date or date and time; nullopt when there is none.
std::optional<std::string> IsoDatePart(std::string_view s) {
    s = Trimmed(s);
    // An eleventh character has to begin a time or a zone: "2024-03-05T10:00" gives "2024-03-05",
    // while "2024-03-051" gives nothing.
    if (s.size() < 10 ||
        (s.size() > 10 && std::string_view("T Z+-").find(s[10]) == std::string_view::npos))
        return std::nullopt;
    if (!ParseIsoDate(s.substr(0, 10))) return std::nullopt;
    return std::string(s.substr(0, 10));
}

// ---------------------------------------------------------------------------------------------
// The archive and its parts.

Archive::~Archive() {
    // Discarding closes the archive, and the descriptor it took over, without writing anything
    // back.
    if (zip_ != nullptr) zip_discard(zip_);
}

bool Archive::Open(const std::string& path, Status& status, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, since the calls that follow may change it.
        const int err = errno;
        status = StatusFromErrno(err);
        error = std::string("the workbook cannot be opened: ") + std::strerror(err);
        return false;
    }
    struct stat info {};
    // The checks are made on the open descriptor, not on the path, so they hold for the very file
    // that is read. If fstat itself fails, info is still all zeros and the file counts as not
    // regular rather than as a directory.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool directory = S_ISDIR(info.st_mode);
        ::close(fd);
        status = directory ? StatusFromErrno(EISDIR) : st::kInvalidParameter;
        error = directory ? "the workbook's path names a directory"
                          : "the workbook is not a regular file (a workbook is a ZIP "
                            "archive, read from a file)";
        return false;
    }
    unsigned char head[8] = {};
    // pread leaves the descriptor's position at the start for libzip. A read that fails gives -1,
    // which neither of the next two tests takes, so it is left to libzip to report.
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got == 0) {
        ::close(fd);
        status = st::kInvalidParameter;
        error = "the workbook is an empty file";
        return false;
    }
    static const unsigned char kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (got == 8 && std::memcmp(head, kCompound, 8) == 0) {
        ::close(fd);
        status = st::kInvalidParameter;
        error =
            "the file is an older binary spreadsheet (XLS) or a password-protected "
            "workbook, not a ZIP archive; save it as XLSX or ODS without a password";
        return false;
    }
    int code = 0;
    // libzip owns the descriptor only when this succeeds; on failure it is still ours and has to
    // be closed. ZIP_CHECKCONS makes libzip compare the archive's list of parts with the headers
    // of the parts themselves, which is where ZIP_ER_INCONS comes from.
    zip_ = zip_fdopen(fd, ZIP_CHECKCONS, &code);
    if (zip_ == nullptr) {
        ::close(fd);
        switch (code) {
            case ZIP_ER_NOZIP:
                status = st::kInvalidParameter;
                error =
                    "the file is not a ZIP archive, as an XLSX or ODS workbook is, or it "
                    "is cut short (the list of its parts at the end of the archive is "
                    "missing)";
                break;
            case ZIP_ER_INCONS:
                status = st::kInvalidParameter;
                error =
                    "the workbook's ZIP archive is damaged or cut short: its list of parts "
                    "does not agree with what it holds";
                break;
            case ZIP_ER_MEMORY:
                status = st::kNoMemory;
                error = "there is not enough memory to open the workbook";
                break;
            case ZIP_ER_READ:
            case ZIP_ER_SEEK:
                status = st::kReadFault;
                error = "the workbook cannot be read (" + ZipErrorText(code) + ")";
                break;
            default:
                status = st::kInvalidParameter;
                error = "the workbook's ZIP archive cannot be opened (" + ZipErrorText(code) + ")";
                break;
        }
        return false;
    }
    return true;
}

bool PartStream::Start(std::string& error) {
    // Closing first lets the same stream be started again from the beginning of its part.
    Close();
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_.zip(), static_cast<zip_uint64_t>(index_), 0, &info) != 0) {
        error = "the part " + Quoted(name_) + " of the workbook cannot be read (" +
                zip_strerror(archive_.zip()) + ")";
        return false;
    }
    if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE) {
        error = "the part " + Quoted(name_) + " of the workbook is encrypted";
        return false;
    }
    // libzip's sizes are unsigned. Capping them at 2^62 keeps the signed value from turning
    // negative, which would pass every upper limit.
    const auto bounded = [](zip_uint64_t n) {
        return static_cast<std::int64_t>(std::min<zip_uint64_t>(n, zip_uint64_t{1} << 62));
    };
    // This has to be set before SizeAllowed is called, which weighs the ratio against it. An
    // unknown compressed size is 0 and counts as one byte there, so such a part is refused from a
    // megabyte on.
    compressed_ = (info.valid & ZIP_STAT_COMP_SIZE) ? bounded(info.comp_size) : 0;
    if ((info.valid & ZIP_STAT_SIZE) && !SizeAllowed(bounded(info.size), true, error)) return false;
    file_ = zip_fopen_index(archive_.zip(), static_cast<zip_uint64_t>(index_), 0);
    if (file_ == nullptr) {
        zip_error_t* e = zip_get_error(archive_.zip());
        const int code = zip_error_code_zip(e);
        if (code == ZIP_ER_COMPNOTSUPP)
            error = "the part " + Quoted(name_) +
                    " of the workbook is compressed in a way that cannot be read";
        else if (code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD)
            error = "the part " + Quoted(name_) + " of the workbook is encrypted";
        else
            error = "the part " + Quoted(name_) + " of the workbook cannot be read (" +
                    zip_error_strerror(e) + ")";
        return false;
    }
    inflated_ = 0;
    return true;
}

// Returns the bytes read, 0 at the end of the part, or -1 with error set. The running total is
// checked before the chunk is handed on, because the size an archive declares need not be the one
// it inflates to.
std::int64_t PartStream::Read(char* buffer, std::size_t n, std::string& error) {
    const zip_int64_t got = zip_fread(file_, buffer, n);
    if (got < 0) {
        error = "the part " + Quoted(name_) +
                " of the workbook cannot be inflated: the archive is damaged (" +
                zip_error_strerror(zip_file_get_error(file_)) + ")";
        return -1;
    }
    inflated_ += got;
    if (!SizeAllowed(inflated_, false, error)) return -1;
    return got;
}

bool PartStream::SizeAllowed(std::int64_t size, bool declared, std::string& error) const {
    const char* verb = declared ? "is said to inflate" : "inflates";
    // A sheet's part is as large as the cells it holds: what it declares says nothing of them,
    // what it inflates to is weighed against the cells read so far.
    if (cellBytes_ >= 0 && !declared && size > WorkbookRows::kMaxPartSize + cellBytes_) {
        error = "the part " + Quoted(name_) + " of the workbook " + verb +
                " to more than 3 GiB and " + Grouped(WorkbookRows::kMaxCellBytes) +
                " bytes for each cell it was read to hold; the workbook is refused as a ZIP bomb";
        return false;
    }
    // A negative cellBytes_ means that the part has no allowance for cells, so the flat limit
    // holds for the declared size and the inflated one alike. Once an allowance is set, even 0,
    // only the test above limits the absolute size.
    if (cellBytes_ < 0 && size > WorkbookRows::kMaxPartSize) {
        error = "the part " + Quoted(name_) + " of the workbook " + verb +
                " to more than 3 GiB; the workbook is refused as a ZIP bomb";
        return false;
    }
    // A part of 2,000 compressed bytes may inflate to 2,000,000 and is refused beyond that. Below
    // a megabyte the ratio is not looked at, since small parts of repetitive XML can compress very
    // well.
    if (size >= WorkbookRows::kRatioFrom &&
        size > WorkbookRows::kMaxRatio * std::max<std::int64_t>(compressed_, 1)) {
        error = "the part " + Quoted(name_) + " of the workbook " + verb + " to more than " +
                std::to_string(WorkbookRows::kMaxRatio) +
                " times its compressed size; the workbook is refused as a ZIP bomb";
        return false;
    }
    return true;
}

void PartStream::Close() {
    if (file_ != nullptr) zip_fclose(file_);
    // The null pointer lets Close be called again without closing the file twice.
    file_ = nullptr;
}

bool ReadSmallPart(Archive& archive, const std::string& name, std::size_t limit, std::string& out,
                   std::string& error) {
    PartStream stream(archive, archive.Find(name), name);
    if (!stream.Start(error)) return false;
    out.clear();
    char buffer[512];
    // The limit is tested between reads, so out may pass it by up to 511 bytes: a limit of 1,000
    // can give 1,024. Reaching it is no error; the rest of the part is simply not read.
    while (out.size() < limit) {
        const std::int64_t got = stream.Read(buffer, sizeof buffer, error);
        if (got < 0) return false;
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool ParsePart(Archive& archive, const std::string& name, XmlHandler& handler, std::string& error) {
    XmlPart part(archive, archive.Find(name), name, handler);
    return part.ParseAll(error);
}

std::string MissingPart(const std::string& name, const char* holds) {
    return "the workbook lacks its part " + Quoted(name) + ", which " + holds;
}

// ---------------------------------------------------------------------------------------------
// Scratch files.

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ScratchFile::OpenFile(std::string& error) {
    const char* env = std::getenv("TMPDIR");
    const std::string directory = env != nullptr && *env != '\0' ? env : "/tmp";
    // O_TMPFILE makes a file without a name, which the system frees when the descriptor closes,
    // even if the process dies. The errors tested next are those of a kernel or file system that
    // lacks it.
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = directory + "/.itpost-workbook-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        // The name is removed at once, and the file lives on through its descriptor alone, so it
        // goes away just as the nameless one does.
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
        error = "a temporary file for reading the workbook cannot be made in " + Quoted(directory) +
                ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Bytes gather in buffer_, and the file is made only when their total passes inMemory_. Whatever
// was held until then is still in buffer_, so the first write puts it at the start of the file and
// offsets stay the same in both forms. Once there is a file, a tail shorter than kChunk stays in
// buffer_, where ReadAt does not look, so Flush has to be called before reading.
bool ScratchFile::Append(const void* data, std::size_t n, std::string& error) {
    buffer_.append(static_cast<const char*>(data), n);
    size_ += static_cast<std::int64_t>(n);
    if (fd_ < 0) {
        if (size_ <= inMemory_) return true;
        if (!OpenFile(error)) return false;
    }
    return buffer_.size() < kChunk || Flush(error);
}

bool ScratchFile::Flush(std::string& error) {
    if (fd_ < 0) return true;  // all of it is in memory
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // write may take only a part of the bytes, so the loop goes on from where it stopped, and
        // a call cut off by a signal is made again. A result of 0 sets no errno and is reported as
        // a full disk.
        const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = std::string("a temporary file for reading the workbook cannot be written: ") +
                    std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    buffer_.clear();
    // What was held in memory before the file was made is not needed again.
    if (buffer_.capacity() > 2 * kChunk) std::string().swap(buffer_);
    return true;
}

// Reads exactly n bytes or fails; a short read in the middle is continued. pread does not move the
// position that Flush writes at.
bool ScratchFile::ReadAt(std::int64_t offset, void* out, std::size_t n, std::string& error) const {
    if (fd_ < 0) {
        if (offset < 0 || static_cast<std::size_t>(offset) + n > buffer_.size()) {
            error = "a temporary file for reading the workbook is shorter than what was written";
            return false;
        }
        std::memcpy(out, buffer_.data() + offset, n);
        return true;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, n - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = std::string("a temporary file for reading the workbook cannot be read: ") +
                    (got < 0 ? std::strerror(errno) : "it is shorter than what was written");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// XML, streamed through expat with namespaces resolved.

namespace {

// The namespaces the readers know, by their URIs.
Ns NsOfUri(std::string_view uri) {
    // The sheet and relationship namespaces have two URIs each, one for the transitional and one
    // for the strict form of Office Open XML; both forms map to one value, so handlers need not
    // tell them apart.
    if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
        uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
        return Ns::kSheet;
    if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
        uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
        return Ns::kDocRel;
    if (uri == "http://www.w3.org/XML/1998/namespace") return Ns::kXml;
    if (uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0") return Ns::kOffice;
    if (uri == "urn:oasis:names:tc:opendocument:xmlns:table:1.0") return Ns::kTable;
    if (uri == "urn:oasis:names:tc:opendocument:xmlns:text:1.0") return Ns::kText;
    if (uri == "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")
        return Ns::kCalcExt;
    if (uri == "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" ||
        uri == "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" ||
        uri == "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0" ||
        uri == "urn:oasis:names:tc:opendocument:xmlns:chart:1.0" ||
        uri == "urn:oasis:names:tc:opendocument:xmlns:form:1.0")
        return Ns::kIgnoredInCell;
    // An empty URI takes the default namespace away (xmlns=""), so it means no namespace, which
    // differs from one that is merely not known here.
    return uri.empty() ? Ns::kNone : Ns::kOther;
}

// "xmlns" or "xmlns:p": a namespace declaration, whose prefix is set ("" for the default one).
bool IsDeclaration(const char* name, std::string_view& prefix) {
    if (std::strncmp(name, "xmlns", 5) != 0) return false;
    if (name[5] == '\0') {
        prefix = {};
        return true;
    }
    // A name that only begins with the same letters, such as "xmlnsfoo", is an ordinary attribute.
    if (name[5] != ':') return false;
    prefix = name + 6;
    return true;
}

}  // namespace

const char* XmlAttributes::Get(Ns ns, std::string_view local) const {
    // expat gives names and values in turn, ended by a null. The value returned points into
    // expat's memory and holds only during the start callback, so a handler that needs it later
    // has to copy it.
    for (int i = 0; atts_[i] != nullptr; i += 2) {
        const char* name = atts_[i];
        const char* colon = std::strchr(name, ':');
        // An attribute without a prefix is in no namespace, even where a default one is declared,
        // so it is found with Ns::kNone and not with the namespace of its element.
        if (colon == nullptr) {
            if (ns == Ns::kNone && local == name) return atts_[i + 1];
            continue;
        }
        if (ns == Ns::kNone || local != colon + 1) continue;
        const std::string_view prefix(name, static_cast<std::size_t>(colon - name));
        Ns found = Ns::kNone;
        if (prefix != "xmlns" && part_.Resolve(prefix, found) && found == ns) return atts_[i + 1];
    }
    return nullptr;
}

// Most lookups repeat the prefix of the one before, so the last hit is tried first. lastHit_ equal
// to the number of bindings means that there is none; whatever adds or removes bindings has to
// reset it so, or a hidden declaration could be found.
bool XmlPart::Resolve(std::string_view prefix, Ns& ns) const {
    if (lastHit_ < bindings_.size() && bindings_[lastHit_].prefix == prefix) {
        ns = bindings_[lastHit_].ns;
        return true;
    }
    // The search runs from the newest binding back, so a declaration on an inner element hides one
    // of the same prefix further out.
    for (std::size_t i = bindings_.size(); i-- > 0;) {
        if (bindings_[i].prefix == prefix) {
            lastHit_ = i;
            ns = bindings_[i].ns;
            return true;
        }
    }
    if (prefix.empty()) {
        ns = Ns::kNone;  // no default namespace declared
        return true;
    }
    if (prefix == "xml") {
        ns = Ns::kXml;
        return true;
    }
    return false;
}

bool XmlPart::Declare(const XML_Char** atts) {
    for (int i = 0; atts[i] != nullptr; i += 2) {
        std::string_view prefix;
        if (!IsDeclaration(atts[i], prefix)) continue;
        const std::string_view uri = atts[i + 1];
        // Namespaces in XML reserves two prefixes: "xmlns" may not be declared at all, and "xml"
        // may be bound only to its own URI, which no other prefix may take.
        const bool xmlUri = NsOfUri(uri) == Ns::kXml;
        const XML_Error reserved = prefix == "xmlns"            ? XML_ERROR_RESERVED_PREFIX_XMLNS
                                   : prefix == "xml" && !xmlUri ? XML_ERROR_RESERVED_PREFIX_XML
                                   : prefix != "xml" && xmlUri  ? XML_ERROR_RESERVED_NAMESPACE_URI
                                                                : XML_ERROR_NONE;
        if (reserved != XML_ERROR_NONE) {
            Malformed(reserved);
            return false;
        }
        // Only the default namespace can be taken away: xmlns="" is allowed, xmlns:p="" is not.
        if (!prefix.empty() && uri.empty()) {
            Malformed(XML_ERROR_UNDECLARING_PREFIX);
            return false;
        }
        // A later declaration may hide this one; the search from the innermost finds the right
        // one, and the kept hit is dropped, as it may be hidden.
        bindings_.push_back({std::string(prefix), NsOfUri(uri), depth_});
        lastHit_ = bindings_.size();
    }
    return true;
}

bool XmlPart::Name(const XML_Char* raw, XmlName& name) const {
    const char* colon = std::strchr(raw, ':');
    if (colon == nullptr) {
        name.local = raw;
        // An element without a prefix takes the default namespace, unlike an attribute. The result
        // is false only for a prefix that nothing declares.
        return Resolve({}, name.ns);
    }
    name.local = colon + 1;
    return Resolve(std::string_view(raw, static_cast<std::size_t>(colon - raw)), name.ns);
}

// Called from within the callbacks, which have no error string to fill, so the message goes
// through the handler. expat counts columns from 0, hence the 1 added.
void XmlPart::Malformed(XML_Error code) {
    handler_.Fail("the part " + Quoted(name()) +
                  " of the workbook is not well-formed XML: " + XML_ErrorString(code) + " (line " +
                  std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ")");
}

bool XmlPart::Start(std::string& error) {
    // Everything left from an earlier parse is reset, in the handler as well, so that a part can
    // be parsed again from its start; an old failure_ would make the first Step fail.
    Free();
    ended_ = false;
    sinceEvent_ = 0;
    depth_ = 0;
    handler_.failure_.clear();
    handler_.finished_ = false;
    if (!stream_.Start(error)) return false;
    bindings_.clear();
    lastHit_ = 0;
    // Namespaces are resolved here, not by the parser, so that each declaration is looked up once
    // rather than each name's URI at every element.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) {
        error = "there is not enough memory to read the workbook";
        return false;
    }
    handler_.parser_ = parser_;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser_, OnText);
    XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
    XML_SetEntityDeclHandler(parser_, OnEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    return true;
}

bool XmlPart::Step(std::string& error) {
    if (ended_) return true;
    // The part is inflated straight into expat's own buffer, which saves copying each chunk.
    void* buffer = XML_GetBuffer(parser_, static_cast<int>(kChunk));
    if (buffer == nullptr) {
        error = "there is not enough memory to read the part " + Quoted(name());
        return false;
    }
    const std::int64_t got = stream_.Read(static_cast<char*>(buffer), kChunk, error);
    if (got < 0) return false;
    events_ = false;
    // A read of 0 bytes is passed on as the final piece, and only then can expat report elements
    // that were left open.
    const XML_Status result =
        XML_ParseBuffer(parser_, static_cast<int>(got), got == 0 ? XML_TRUE : XML_FALSE);
    // The handler's own failure and its wish to stop are looked at before the parser's result,
    // because a parse stopped from a callback also ends with an error status, whose text would say
    // less.
    if (!handler_.failure_.empty()) {
        error = handler_.failure_;
        return false;
    }
    if (handler_.finished_) {
        ended_ = true;
        return true;
    }
    if (result != XML_STATUS_OK) {
        error = "the part " + Quoted(name()) + " of the workbook is not well-formed XML: " +
                XML_ErrorString(XML_GetErrorCode(parser_)) + " (line " +
                std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ")";
        return false;
    }
    // Bytes are counted only over chunks in which no start, end or text callback ran. With full
    // chunks of 64 KiB, 256 of them in a row are just allowed and the next is refused.
    sinceEvent_ = events_ ? 0 : sinceEvent_ + got;
    if (sinceEvent_ > kMaxToken) {
        error = "the part " + Quoted(name()) +
                " of the workbook holds an XML tag or comment longer than 16 MiB";
        return false;
    }
    if (got == 0) ended_ = true;
    return true;
}

bool XmlPart::ParseAll(std::string& error) {
    if (!Start(error)) return false;
    while (!ended_)
        if (!Step(error)) return false;
    return true;
}

void XmlPart::Free() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    parser_ = nullptr;
    // The handler's copy of the pointer is cleared as well, so that it does not keep a parser that
    // is gone.
    handler_.parser_ = nullptr;
}

void XMLCALL XmlPart::OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<XmlPart*>(data);
    // The depth is counted before the test for a stopped handler, since OnEnd takes it down again
    // in either case, and the bindings are dropped by depth.
    self->events_ = true;
    // The parser keeps every open element, so a part nested without end would take memory
    // without end; no workbook part nests anywhere near this deep.
    if (++self->depth_ > WorkbookRows::kMaxDepth)
        return self->handler_.Fail("the part " + Quoted(self->name()) +
                                   " of the workbook nests its XML elements more than " +
                                   std::to_string(WorkbookRows::kMaxDepth) +
                                   " deep; the workbook is refused as a bomb");
    // expat may still make some callbacks after it was told to stop, hence the test. The
    // declarations are read before the name, because an element may use a prefix that it declares
    // itself.
    if (self->handler_.stopped() || !self->Declare(atts)) return;
    XmlName n;
    if (!self->Name(name, n)) return self->Malformed(XML_ERROR_UNBOUND_PREFIX);
    // expat was created without namespace handling and does not check prefixes, so an undeclared
    // one on an attribute is found here, even if no handler asks for that attribute.
    for (int i = 0; atts[i] != nullptr; i += 2) {
        const char* colon = std::strchr(atts[i], ':');
        if (colon == nullptr) continue;
        const std::string_view prefix(atts[i], static_cast<std::size_t>(colon - atts[i]));
        Ns ignored = Ns::kNone;
        if (prefix != "xmlns" && !self->Resolve(prefix, ignored))
            return self->Malformed(XML_ERROR_UNBOUND_PREFIX);
    }
    self->handler_.Start(n, XmlAttributes(atts, *self));
}

void XMLCALL XmlPart::OnEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<XmlPart*>(data);
    self->events_ = true;
    if (!self->handler_.stopped()) {
        XmlName n;
        // The name is resolved before the loop below drops this element's bindings, as its prefix
        // may be one of them.
        self->Name(name, n);
        self->handler_.End(n);
    }
    while (!self->bindings_.empty() && self->bindings_.back().depth == self->depth_) {
        self->bindings_.pop_back();
        // The kept hit may be the binding just removed, so it is forgotten.
        self->lastHit_ = self->bindings_.size();
    }
    --self->depth_;
}

void XMLCALL XmlPart::OnText(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<XmlPart*>(data);
    self->events_ = true;
    // expat may split one run of text over several calls, so a handler has to join the pieces.
    if (!self->handler_.stopped())
        self->handler_.Text(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL XmlPart::OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    auto* self = static_cast<XmlPart*>(data);
    self->handler_.Fail("the part " + Quoted(self->name()) +
                        " of the workbook has a document type declaration (DOCTYPE), which "
                        "no workbook part has; it is refused (it may declare entities that "
                        "expand without end)");
}

void XMLCALL XmlPart::OnEntity(void* data, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* self = static_cast<XmlPart*>(data);
    self->handler_.Fail("the part " + Quoted(self->name()) +
                        " of the workbook declares an XML entity; it is refused");
}

// ---------------------------------------------------------------------------------------------
// Texts.

void TextBuilder::Begin(std::string& out, bool escapes) {
    out_ = &out;
    // The text is added behind whatever out already holds, so several texts can share one string;
    // End cuts back no further than this.
    start_ = out.size();
    total_ = 0;
    lineBreak_ = false;
    escapes_ = escapes;
    pending_.clear();
}

void TextBuilder::Repeat(char c, std::int64_t n) {
    // An escape begun before the repeated characters can no longer be completed, and its
    // characters have to come first.
    if (!pending_.empty()) Flush();
    total_ += n;
    if (c == '\r' || c == '\n') lineBreak_ = true;
    // total_ grows by the whole of n, but only what still fits under kValueKept is stored: with 10
    // bytes of room, a million spaces add 10 bytes and count as a million.
    const std::size_t room = TableRows::kValueKept - std::min(Kept(), TableRows::kValueKept);
    out_->append(
        static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(room))), c);
}

void TextBuilder::End() {
    // An escape cut off by the end of the text, such as "_x00", is ordinary text.
    Flush();
    // Only a text that was cut needs this: the limit counts bytes and may fall inside a UTF-8
    // character, whose first bytes would then stand alone.
    if (total_ > static_cast<std::int64_t>(Kept()))
        out_->resize(start_ + WholeUtf8Length(std::string_view(*out_).substr(start_)));
}

// pending_ holds the beginning of a possible _xHHHH_ escape: the underscore at 0, "x" at 1, hex
// digits at 2 to 5 and the closing underscore at 6. "_x0041_" thus gathers seven characters and
// puts out "A".
void TextBuilder::Feed(char c) {
    if (!escapes_) return Put(c);
    if (pending_.empty()) {
        if (c == '_')
            pending_ = "_";
        else
            Put(c);
        return;
    }
    pending_ += c;
    const std::size_t i = pending_.size() - 1;
    const bool fits = i == 1   ? c == 'x'
                      : i <= 5 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : c == '_';
    if (!fits) {
        // Not an escape: its first character stands for itself, the rest is read again.
        const std::string rest = pending_.substr(1);
        pending_.clear();
        Put('_');
        // The rest may hold the start of a real escape. In "_x_x0041_" the second underscore does
        // not fit; "_x" is put out, that underscore begins anew, and the result is "_xA". The rest
        // is always shorter than pending_ was, so the recursion ends.
        for (char r : rest) Feed(r);
        return;
    }
    if (pending_.size() < 7) return;
    const auto code = static_cast<std::uint32_t>(std::stoul(pending_.substr(2, 4), nullptr, 16));
    // A surrogate code has no UTF-8 form of its own. All seven characters are put out, the closing
    // underscore included, so that one cannot open another escape.
    if (code >= 0xD800 && code <= 0xDFFF) {  // half a pair: kept as written
        Flush();
        return;
    }
    pending_.clear();
    std::string bytes;
    AppendUtf8(bytes, code);
    for (char b : bytes) Put(b);
}

void TextBuilder::Flush() {
    const std::string rest = std::move(pending_);
    // A string that was moved from may hold anything, so it is emptied explicitly; Feed takes an
    // empty pending_ to mean that no escape is open.
    pending_.clear();
    for (char r : rest) Put(r);
}

// ---------------------------------------------------------------------------------------------
// The sheet's rows.

bool SheetReader::Check(std::string& error) {
    Reset();
    cells_ = 0;
    // An allowance of 0 instead of a negative one switches the part to the limit that grows with
    // its cells; Push raises it from here.
    part_.AllowCellBytes(0);
    // The final Flush writes the tail of the spool, without which NextRow would find the last rows
    // missing from the file.
    return part_.ParseAll(error) && spool_.Flush(error);
}

void SheetReader::BeginRow(std::int64_t line, std::int64_t repeat) {
    row_.line = line;
    // repeat has to be known before the first cell, since Push multiplies by it.
    row_.repeat = repeat;
    row_.runs.clear();
    row_.texts.clear();
}

std::uint16_t SheetReader::FormatIndex(std::string_view code) {
    if (code.empty()) return 0;
    // Index 0 stands for the general format, so the search starts at 1. A code seen before gives
    // its old index, which keeps the list short.
    for (std::size_t i = 1; i < formats_.size(); ++i)
        if (formats_[i] == code) return static_cast<std::uint16_t>(i);
    // Once the list is full, a new code is not refused: its cells are treated as having the
    // general format.
    if (formats_.size() >= kMaxFormats) return 0;
    formats_.emplace_back(code);
    return static_cast<std::uint16_t>(formats_.size() - 1);
}

void SheetReader::AddCell(std::int64_t column, std::int64_t count, TableCell::Kind kind,
                          std::string_view text, std::int64_t total, bool lineBreak) {
    Run run;
    run.format = cellFormat_;
    run.column = static_cast<std::uint32_t>(column);
    run.count = static_cast<std::uint32_t>(count);
    run.kind = kind;
    run.lineBreak = lineBreak;
    // The offset is taken before the text is added, so it marks where this text begins. Spool does
    // not write it for such runs, and NextRow rebuilds it by adding up lengths, so texts have to
    // be added in the order of their runs, with no gaps.
    run.offset = static_cast<std::uint32_t>(row_.texts.size());
    run.total = total;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a character gives
    // one "?" however many bytes it has: C3 A9 becomes a single one.
    if (kind == TableCell::kError && !IsAscii(text)) {
        // What an error cell shows is ASCII: a character beyond it stands as "?".
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) < 0x80)
                row_.texts += text[i];
            else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                row_.texts += '?';
        // The replaced text is shorter than the one passed in, so its length is taken anew.
        run.total = static_cast<std::int64_t>(row_.texts.size() - run.offset);
    } else {
        row_.texts.append(text);
    }
    run.kept = static_cast<std::uint32_t>(row_.texts.size() - run.offset);
    Push(run);
}

// The text stays in the shared pool and the row holds only its place and length, so a text used by
// many cells is stored once. The count stays at its default of 1.
void SheetReader::AddPooledCell(std::int64_t column, std::uint32_t offset, std::uint32_t kept,
                                std::int64_t total, bool lineBreak) {
    Run run;
    run.format = cellFormat_;
    run.column = static_cast<std::uint32_t>(column);
    run.kind = TableCell::kText;
    run.shared = true;
    run.offset = offset;
    run.kept = kept;
    run.total = total;
    run.lineBreak = lineBreak;
    Push(run);
}

void SheetReader::Push(const Run& run) {
    row_.runs.push_back(run);
    ++cells_;
    // A run counts as one cell here however often it repeats, because it is written once in the
    // XML: 1,000 runs allow 1,024,000 bytes beyond the 3 GiB.
    part_.AllowCellBytes(cells_ * WorkbookRows::kMaxCellBytes);
    // Here repeats count in full: 100 equal cells in a row repeated 1,000 times add 100,000. With
    // 20,000 bytes inflated the limit is 65,536 + 20,000 = 85,536, so that row alone is refused.
    expanded_ += std::int64_t{run.count} * row_.repeat;
    const std::int64_t allowed = WorkbookRows::kFreeCells + part_.inflated();
    if (expanded_ > allowed)
        Fail("the workbook repeats rows and cells to more than " + Grouped(allowed) +
             " cells holding values (from row " + Grouped(row_.line) +
             " of its sheet on), more than " + Grouped(WorkbookRows::kFreeCells) +
             " and one for each of the " + Grouped(part_.inflated()) +
             " bytes of its XML read so far; the workbook is refused as a bomb");
}

void SheetReader::EndRow(std::int64_t table) {
    // A row without a value is neither counted nor spooled, so rowCount and the rows handed out
    // agree.
    if (row_.runs.empty()) return;
    if (counted_.size() <= static_cast<std::size_t>(table))
        counted_.resize(static_cast<std::size_t>(table) + 1, 0);
    // A repeated row counts as often as it stands on the sheet. This happens for every table,
    // whether or not its rows are spooled.
    counted_[static_cast<std::size_t>(table)] += row_.repeat;
    if (Spooled(table)) {
        std::string error;
        // EndRow has no error to return, so a failed write goes through Fail.
        if (!Spool(table, error)) Fail(error);
    }
}

// The spool holds each row as the parse made it, so that the rows are handed out without parsing
// the XML again: the length of the row's record, then its line, repeat, table, number of runs
// and bytes of texts; each run as a byte of its kind and marks, its column after the end of the
// run before, its count (when not 1), kept bytes, whole length (when not the kept bytes) and the
// offset of a shared text (a run's own text follows the one before it), and its number format
// (when not the general one); then the texts.
namespace {

static_assert(TableCell::kNoValue < 8, "a cell's kind takes three bits of the spool");
// The kind takes the low three bits and these marks the other five, so the byte is full; a further
// mark would need a second byte in both Spool and NextRow.
constexpr std::uint8_t kSpoolLineBreak = 0x08, kSpoolShared = 0x10, kSpoolCount = 0x20,
                       kSpoolTotal = 0x40, kSpoolFormat = 0x80;

// Seven bits go into each byte, the lowest first, and the top bit says that more follow: 300
// becomes AC 02, and a number below 128 takes one byte. The largest 64-bit value takes ten.
void PutNumber(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Takes the number off the front of in: AC 02 gives 0x2C + (2 << 7) = 300. False when the bytes
// run out or a tenth byte still asks for more.
bool GetNumber(std::string_view& in, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto b = static_cast<std::uint8_t>(in.front());
        in.remove_prefix(1);
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

bool SheetReader::Spool(std::int64_t table, std::string& error) {
    std::string& body = encoded_;
    body.clear();
    PutNumber(body, static_cast<std::uint64_t>(row_.line));
    PutNumber(body, static_cast<std::uint64_t>(row_.repeat));
    PutNumber(body, static_cast<std::uint64_t>(table));
    PutNumber(body, row_.runs.size());
    PutNumber(body, row_.texts.size());
    std::uint64_t next = 0;
    for (const Run& r : row_.runs) {
        std::uint8_t flags = static_cast<std::uint8_t>(r.kind);
        if (r.lineBreak) flags |= kSpoolLineBreak;
        if (r.shared) flags |= kSpoolShared;
        if (r.count != 1) flags |= kSpoolCount;
        if (r.total != r.kept) flags |= kSpoolTotal;
        if (r.format != 0) flags |= kSpoolFormat;
        body += static_cast<char>(flags);
        // Only the gap after the run before is written: runs of one cell at columns 2 and 5 give 2
        // and 2. The runs have to be in column order without overlapping, since the subtraction is
        // unsigned and would wrap round.
        PutNumber(body, r.column - next);
        if (r.count != 1) PutNumber(body, r.count);
        PutNumber(body, r.kept);
        if (r.total != r.kept) PutNumber(body, static_cast<std::uint64_t>(r.total));
        if (r.shared) PutNumber(body, r.offset);
        if (r.format != 0) PutNumber(body, r.format);
        next = std::uint64_t{r.column} + r.count;
    }
    body += row_.texts;
    // The length stands before the body but is known only after it, hence two strings and two
    // appends.
    std::string head;
    PutNumber(head, body.size());
    return spool_.Append(head.data(), head.size(), error) &&
           spool_.Append(body.data(), body.size(), error);
}

// Makes at least n unread bytes stand in window_ from windowAt_ on. False with error still empty
// means that the spool ends too soon; NextRow puts its own words to that.
bool SheetReader::Fetch(std::size_t n, std::string& error) {
    if (window_.size() - windowAt_ >= n) return true;
    // What was already decoded is dropped first, so the window stays near the size of a chunk or
    // of the longest record. Views into window_ do not survive this call.
    window_.erase(0, windowAt_);
    windowAt_ = 0;
    const std::int64_t left = spool_.size() - readAt_;
    const auto want = static_cast<std::int64_t>(std::max<std::size_t>(n - window_.size(), kChunk));
    const std::size_t get = static_cast<std::size_t>(std::min(left, want));
    if (get > 0) {
        const std::size_t had = window_.size();
        window_.resize(had + get);
        if (!spool_.ReadAt(readAt_, window_.data() + had, get, error)) return false;
        readAt_ += static_cast<std::int64_t>(get);
    }
    return window_.size() >= n;
}

// False with error empty is the end of the rows, false with a text is a failure;
// WorkbookRows::Next relies on the difference.
bool SheetReader::NextRow(Row& row, std::int64_t& table, std::string& error) {
    error.clear();
    const auto damaged = [&error] {
        if (error.empty()) error = "the rows kept while the workbook was checked are damaged";
        return false;
    };
    if (window_.size() == windowAt_ && readAt_ == spool_.size()) return false;  // the end
    const std::size_t left =
        window_.size() - windowAt_ + static_cast<std::size_t>(spool_.size() - readAt_);
    // A record's length takes ten bytes at most. Near the end of the spool fewer may be left, and
    // asking for ten would then fail on a good record.
    if (!Fetch(std::min<std::size_t>(10, left), error)) return damaged();
    std::string_view in = std::string_view(window_).substr(windowAt_);
    std::uint64_t size = 0;
    if (!GetNumber(in, size)) return damaged();
    // The place reached is kept as an index, because the next Fetch may move the bytes under in,
    // which is then taken anew.
    windowAt_ = window_.size() - in.size();
    if (!Fetch(static_cast<std::size_t>(size), error)) return damaged();
    in = std::string_view(window_).substr(windowAt_, static_cast<std::size_t>(size));
    windowAt_ += static_cast<std::size_t>(size);
    std::uint64_t line = 0, repeat = 0, t = 0, runs = 0, texts = 0;
    // Each run takes at least three bytes (marks, gap and kept length), so a count above the bytes
    // left cannot be right; it is refused before the resize below would ask for that much memory.
    if (!GetNumber(in, line) || !GetNumber(in, repeat) || !GetNumber(in, t) ||
        !GetNumber(in, runs) || !GetNumber(in, texts) || runs > in.size())
        return damaged();
    row.line = static_cast<std::int64_t>(line);
    row.repeat = static_cast<std::int64_t>(repeat);
    table = static_cast<std::int64_t>(t);
    row.runs.resize(static_cast<std::size_t>(runs));
    std::uint64_t next = 0, own = 0;
    for (Run& r : row.runs) {
        if (in.empty()) return damaged();
        const auto flags = static_cast<std::uint8_t>(in.front());
        in.remove_prefix(1);
        // The fields have to be read in the order Spool writes them. One that is left out keeps
        // its default: a count of 1, a total equal to the kept bytes, the general format.
        std::uint64_t gap = 0, count = 1, kept = 0, offset = 0;
        if (!GetNumber(in, gap) || ((flags & kSpoolCount) && !GetNumber(in, count)) ||
            !GetNumber(in, kept))
            return damaged();
        std::uint64_t total = kept, format = 0;
        if (((flags & kSpoolTotal) && !GetNumber(in, total)) ||
            ((flags & kSpoolShared) && !GetNumber(in, offset)) ||
            ((flags & kSpoolFormat) && (!GetNumber(in, format) || format >= formats_.size())))
            return damaged();
        r.format = static_cast<std::uint16_t>(format);
        r.kind = static_cast<TableCell::Kind>(flags & 0x07);
        r.lineBreak = (flags & kSpoolLineBreak) != 0;
        r.shared = (flags & kSpoolShared) != 0;
        r.column = static_cast<std::uint32_t>(next + gap);
        r.count = static_cast<std::uint32_t>(count);
        r.kept = static_cast<std::uint32_t>(kept);
        r.total = static_cast<std::int64_t>(total);
        if (!r.shared) {
            // A run's own text begins where the one before it ended: kept lengths of 3, 0 and 5
            // give the offsets 0, 3 and 3. Shared runs take no part in this sum.
            offset = own;
            own += kept;
        }
        r.offset = static_cast<std::uint32_t>(offset);
        next = std::uint64_t{r.column} + r.count;
    }
    // What is left has to be exactly the texts, and the runs have to use all of them, so the
    // offsets worked out above stay within row.texts.
    if (in.size() != texts || own != texts) return damaged();
    row.texts.assign(in);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The first 20 names: a workbook of thousands of sheets is not listed whole in one message.
std::string SheetList(const std::vector<std::string>& names) {
    constexpr std::size_t kListed = 20;
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
        if (!s.empty()) s += ", ";
        s += Quoted(names[i]);
    }
    // With 25 sheets the list shows 20 names, then "and 5 more" and the range of numbers.
    if (names.size() > kListed)
        s += " and " + std::to_string(names.size() - kListed) + " more (--sheet takes a number " +
             "from 1 to " + std::to_string(names.size()) + " too)";
    return s;
}

}  // namespace

// The sheet asked for, by number or name; nullopt with error when the workbook lacks it.
std::optional<std::size_t> ChooseSheet(const std::vector<std::string>& names,
                                       const std::string& sheet, std::string& error) {
    if (names.empty()) {
        error = "the workbook has no sheets";
        return std::nullopt;
    }
    if (sheet.empty()) return 0;
    const auto number = Digits(sheet, 1 << 30);
    // Digits ignores blanks around a number, but a sheet's name may have them, so " 2" is looked
    // up as a name only.
    const bool digits = number && sheet.find_first_not_of("0123456789") == std::string::npos;
    // A number within range wins over a name: with the sheets "2" and "Sales", asking for "2"
    // gives "Sales". A number out of range goes on to the names.
    if (digits && *number >= 1 && static_cast<std::size_t>(*number) <= names.size())
        return static_cast<std::size_t>(*number - 1);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == sheet) return i;
    // A second pass, so that an exact name wins even when it stands later: with "Sales" and
    // "sales", asking for "sales" gives the second sheet.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (EqualsIgnoringCase(names[i], sheet)) return i;
    error = "the workbook has no sheet " + (digits ? sheet : Quoted(sheet)) + "; its sheets are " +
            SheetList(names);
    return std::nullopt;
}

}  // namespace workbook_detail
}  // namespace itpost
