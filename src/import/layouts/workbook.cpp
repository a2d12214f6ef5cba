#include "import/layouts/workbook.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include "host/codepage.h"
#include "host/dates.h"

namespace itpost {
namespace workbook_detail {

using Row = WorkbookRows::Row;
using Run = WorkbookRows::Run;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
// The most of the XML that may stand between two things the parser reports (an element, a piece
// of text): a tag, comment or instruction longer than this is refused, so that the parser's own
// buffer stays small.
constexpr std::int64_t kMaxToken = std::int64_t{16} << 20;
constexpr char kNsSeparator = '\x1F';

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
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The spreadsheet's letters of a 0-based column: 0 "A", 25 "Z", 26 "AA".
std::string ColumnLetters(std::int64_t column) {
    std::string s;
    for (std::int64_t n = column + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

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
    s = Trimmed(s);
    if (s.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > max) return std::nullopt;
    }
    return n;
}

// A repeat count of ODS: a positive number; a larger one than the sheet can hold is kept at a
// bound past every limit, so that adding it to a position cannot overflow.
std::int64_t RepeatCount(const char* text) {
    if (text == nullptr) return 1;
    std::string_view s = Trimmed(text);
    std::int64_t n = 0;
    if (s.empty()) return 1;
    for (char c : s) {
        if (c < '0' || c > '9') return 1;
        n = std::min<std::int64_t>(n * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    return n == 0 ? 1 : n;
}

std::optional<double> Number(std::string_view s) {
    double d = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, d);
    if (ec != std::errc() || p != end || !std::isfinite(d)) return std::nullopt;
    return d;
}

// "YYYY-MM-DD" at the start of an ISO date or date and time; nullopt when there is none.
std::optional<std::string> IsoDatePart(std::string_view s) {
    s = Trimmed(s);
    if (s.size() < 10 ||
        (s.size() > 10 && std::string_view("T Z+-").find(s[10]) == std::string_view::npos))
        return std::nullopt;
    if (!ParseIsoDate(s.substr(0, 10))) return std::nullopt;
    return std::string(s.substr(0, 10));
}

// The date of a serial day number in a workbook's date system; nullopt before its first day or
// after 9999-12-31. The fraction of a day is dropped.
std::optional<std::string> SerialDate(double serial, bool date1904) {
    const double day = std::floor(serial);
    if (day < (date1904 ? 0 : 1) || day > 3000000) return std::nullopt;
    const auto s = static_cast<std::int32_t>(day);
    std::int32_t host;
    if (date1904)
        host = HostDateFromCivil(1904, 1, 1) + s;
    else if (s >= 61)
        host = HostDateFromCivil(1899, 12, 30) + s;
    else if (s == 60)  // the 29 February 1900 that the 1900 system counts but never was
        host = HostDateFromCivil(1900, 2, 28);
    else
        host = HostDateFromCivil(1899, 12, 31) + s;
    int year = 0, month = 0, dayOfMonth = 0;
    CivilFromHostDate(host, year, month, dayOfMonth);
    if (year > 9999) return std::nullopt;
    return IsoDateText(host);
}

// A number format code shows a date when it has a day, month or year part outside quoted text,
// [brackets] (colours, locales, elapsed times) and escaped characters; m alone beside h or s is
// minutes, and a code of hours, minutes and seconds only is a time.
bool IsDateFormatCode(std::string_view code) {
    bool d = false, y = false, m = false, h = false, s = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (EqualsIgnoringCase(code.substr(i, 5), "am/pm")) {
            i += 4;
        } else if (EqualsIgnoringCase(code.substr(i, 3), "a/p")) {
            i += 2;
        } else {
            switch (c) {
                case 'd':
                case 'D':
                    d = true;
                    break;
                case 'y':
                case 'Y':
                    y = true;
                    break;
                case 'm':
                case 'M':
                    m = true;
                    break;
                case 'h':
                case 'H':
                    h = true;
                    break;
                case 's':
                case 'S':
                    s = true;
                    break;
                default:
                    break;
            }
        }
    }
    return d || y || (m && !h && !s);
}

// Built-in number formats of a date (not a time of day only).
bool IsBuiltInDateFormat(std::int64_t id) {
    return (id >= 14 && id <= 17) || id == 22;
}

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

// Part names: "xl/" + "worksheets/sheet1.xml", "/xl/..." absolute, ".." and "." resolved,
// %XX decoded.
std::string ResolvePart(std::string_view baseDirectory, std::string_view target) {
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
            hex(target[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
            i += 2;
        } else {
            decoded += target[i] == '\\' ? '/' : target[i];
        }
    }
    std::string path = !decoded.empty() && decoded[0] == '/' ? decoded.substr(1)
                                                             : std::string(baseDirectory) + decoded;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string DirectoryOf(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string ZipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The archive and its parts.

class Archive {
  public:
    ~Archive() {
        if (zip_ != nullptr) zip_discard(zip_);
    }

    bool Open(const std::string& path, Status& status, std::string& error) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            status = StatusFromErrno(err);
            error = std::string("the workbook cannot be opened: ") + std::strerror(err);
            return false;
        }
        struct stat info {};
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
                    error =
                        "the workbook's ZIP archive cannot be opened (" + ZipErrorText(code) + ")";
                    break;
            }
            return false;
        }
        return true;
    }

    // The index of a part by name (part names ignore case); -1 when the archive lacks it.
    zip_int64_t Find(const std::string& name) const {
        return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
    }
    bool Has(const std::string& name) const { return Find(name) >= 0; }
    zip_t* zip() const { return zip_; }

  private:
    zip_t* zip_ = nullptr;
};

// One part read from its start, inflated chunk by chunk, with the checks against ZIP bombs.
class PartStream {
  public:
    PartStream(Archive& archive, zip_int64_t index, std::string name)
        : archive_(archive), index_(index), name_(std::move(name)) {}
    ~PartStream() { Close(); }
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    const std::string& name() const { return name_; }

    bool Start(std::string& error) {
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
        const auto bounded = [](zip_uint64_t n) {
            return static_cast<std::int64_t>(std::min<zip_uint64_t>(n, zip_uint64_t{1} << 62));
        };
        compressed_ = (info.valid & ZIP_STAT_COMP_SIZE) ? bounded(info.comp_size) : 0;
        if ((info.valid & ZIP_STAT_SIZE) &&
            !SizeAllowed(bounded(info.size), error, "is said to inflate"))
            return false;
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

    // Reads up to n bytes: the count, 0 at the end of the part, -1 on failure (error says why).
    std::int64_t Read(char* buffer, std::size_t n, std::string& error) {
        const zip_int64_t got = zip_fread(file_, buffer, n);
        if (got < 0) {
            error = "the part " + Quoted(name_) +
                    " of the workbook cannot be inflated: the archive is damaged (" +
                    zip_error_strerror(zip_file_get_error(file_)) + ")";
            return -1;
        }
        inflated_ += got;
        if (!SizeAllowed(inflated_, error, "inflates")) return -1;
        return got;
    }

  private:
    bool SizeAllowed(std::int64_t size, std::string& error, const char* verb) const {
        if (size > WorkbookRows::kMaxPartSize) {
            error = "the part " + Quoted(name_) + " of the workbook " + verb +
                    " to more than 3 GiB; the workbook is refused as a ZIP bomb";
            return false;
        }
        if (size >= WorkbookRows::kRatioFrom &&
            size > WorkbookRows::kMaxRatio * std::max<std::int64_t>(compressed_, 1)) {
            error = "the part " + Quoted(name_) + " of the workbook " + verb + " to more than " +
                    std::to_string(WorkbookRows::kMaxRatio) +
                    " times its compressed size; the workbook is refused as a ZIP bomb";
            return false;
        }
        return true;
    }

    void Close() {
        if (file_ != nullptr) zip_fclose(file_);
        file_ = nullptr;
    }

    Archive& archive_;
    zip_int64_t index_;
    std::string name_;
    zip_file_t* file_ = nullptr;
    std::int64_t compressed_ = 0;
    std::int64_t inflated_ = 0;
};

// ---------------------------------------------------------------------------------------------
// XML, streamed through expat with namespaces resolved.

enum class Ns : std::uint8_t {
    kNone,
    kSheet,   // SpreadsheetML (transitional or strict)
    kDocRel,  // the relationships of r:id
    kXml,     // xml:space
    kOffice,
    kTable,
    kText,
    kCalcExt,
    kIgnoredInCell,  // drawings and the like inside an ODS cell: not the cell's text
    kOther,
};

struct XmlName {
    Ns ns = Ns::kNone;
    std::string_view local;
    bool is(Ns n, std::string_view l) const { return ns == n && local == l; }
};

XmlName SplitName(const XML_Char* raw) {
    const std::string_view name(raw);
    const std::size_t sep = name.find(kNsSeparator);
    if (sep == std::string_view::npos) return {Ns::kNone, name};
    const std::string_view uri = name.substr(0, sep);
    XmlName out{Ns::kOther, name.substr(sep + 1)};
    if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
        uri == "http://purl.oclc.org/ooxml/spreadsheetml/main")
        out.ns = Ns::kSheet;
    else if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
             uri == "http://purl.oclc.org/ooxml/officeDocument/relationships")
        out.ns = Ns::kDocRel;
    else if (uri == "http://www.w3.org/XML/1998/namespace")
        out.ns = Ns::kXml;
    else if (uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0")
        out.ns = Ns::kOffice;
    else if (uri == "urn:oasis:names:tc:opendocument:xmlns:table:1.0")
        out.ns = Ns::kTable;
    else if (uri == "urn:oasis:names:tc:opendocument:xmlns:text:1.0")
        out.ns = Ns::kText;
    else if (uri == "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")
        out.ns = Ns::kCalcExt;
    else if (uri == "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" ||
             uri == "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" ||
             uri == "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0" ||
             uri == "urn:oasis:names:tc:opendocument:xmlns:chart:1.0" ||
             uri == "urn:oasis:names:tc:opendocument:xmlns:form:1.0")
        out.ns = Ns::kIgnoredInCell;
    return out;
}

// The value of an attribute, or null.
const char* Attribute(const XML_Char** atts, Ns ns, const char* local) {
    for (int i = 0; atts[i] != nullptr; i += 2) {
        if (ns == Ns::kNone ? std::strcmp(atts[i], local) == 0 : SplitName(atts[i]).is(ns, local))
            return atts[i + 1];
    }
    return nullptr;
}

// What a part's XML is handed to. A handler stops the parse with Fail().
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void Start(const XmlName& name, const XML_Char** atts) = 0;
    virtual void End(const XmlName& name) = 0;
    virtual void Text(std::string_view) {}

    void Fail(std::string what) {
        if (failure_.empty()) failure_ = std::move(what);
        if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
    }
    // Ends the parse early without a failure: the rest of the part is not needed.
    void Finish() {
        finished_ = true;
        if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
    }
    bool stopped() const { return finished_ || !failure_.empty(); }

  private:
    friend class XmlPart;
    XML_Parser parser_ = nullptr;
    std::string failure_;
    bool finished_ = false;
};

class XmlPart {
  public:
    XmlPart(Archive& archive, zip_int64_t index, std::string name, XmlHandler& handler)
        : stream_(archive, index, std::move(name)), handler_(handler) {}
    ~XmlPart() { Free(); }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;

    const std::string& name() const { return stream_.name(); }
    bool ended() const { return ended_; }

    // Starts (again) from the beginning of the part.
    bool Start(std::string& error) {
        Free();
        ended_ = false;
        sinceEvent_ = 0;
        handler_.failure_.clear();
        handler_.finished_ = false;
        if (!stream_.Start(error)) return false;
        parser_ = XML_ParserCreateNS(nullptr, kNsSeparator);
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

    // Parses the next chunk. False on failure, with error saying what it was; ended() once the
    // whole part is parsed (or the handler finished early).
    bool Step(std::string& error) {
        if (ended_) return true;
        void* buffer = XML_GetBuffer(parser_, static_cast<int>(kChunk));
        if (buffer == nullptr) {
            error = "there is not enough memory to read the part " + Quoted(name());
            return false;
        }
        const std::int64_t got = stream_.Read(static_cast<char*>(buffer), kChunk, error);
        if (got < 0) return false;
        events_ = false;
        const XML_Status result =
            XML_ParseBuffer(parser_, static_cast<int>(got), got == 0 ? XML_TRUE : XML_FALSE);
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
        sinceEvent_ = events_ ? 0 : sinceEvent_ + got;
        if (sinceEvent_ > kMaxToken) {
            error = "the part " + Quoted(name()) +
                    " of the workbook holds an XML tag or comment longer than 16 MiB";
            return false;
        }
        if (got == 0) ended_ = true;
        return true;
    }

    // Parses the whole part.
    bool ParseAll(std::string& error) {
        if (!Start(error)) return false;
        while (!ended_)
            if (!Step(error)) return false;
        return true;
    }

  private:
    void Free() {
        if (parser_ != nullptr) XML_ParserFree(parser_);
        parser_ = nullptr;
        handler_.parser_ = nullptr;
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<XmlPart*>(data);
        self->events_ = true;
        if (!self->handler_.stopped()) self->handler_.Start(SplitName(name), atts);
    }
    static void XMLCALL OnEnd(void* data, const XML_Char* name) {
        auto* self = static_cast<XmlPart*>(data);
        self->events_ = true;
        if (!self->handler_.stopped()) self->handler_.End(SplitName(name));
    }
    static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<XmlPart*>(data);
        self->events_ = true;
        if (!self->handler_.stopped())
            self->handler_.Text(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int) {
        auto* self = static_cast<XmlPart*>(data);
        self->handler_.Fail("the part " + Quoted(self->name()) +
                            " of the workbook has a document type declaration (DOCTYPE), which "
                            "no workbook part has; it is refused (it may declare entities that "
                            "expand without end)");
    }
    static void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
        auto* self = static_cast<XmlPart*>(data);
        self->handler_.Fail("the part " + Quoted(self->name()) +
                            " of the workbook declares an XML entity; it is refused");
    }

    PartStream stream_;
    XmlHandler& handler_;
    XML_Parser parser_ = nullptr;
    bool ended_ = false;
    bool events_ = false;
    std::int64_t sinceEvent_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Texts: kept to kValueKept bytes (cut at a whole UTF-8 character), counted whole; XLSX texts
// decode their _xHHHH_ escapes.

class TextBuilder {
  public:
    void Begin(std::string& out, bool escapes) {
        out_ = &out;
        start_ = out.size();
        total_ = 0;
        lineBreak_ = false;
        escapes_ = escapes;
        pending_.clear();
    }
    void Append(std::string_view s) {
        for (char c : s) Feed(c);
    }
    void Repeat(char c, std::int64_t n) {
        if (!pending_.empty()) Flush();
        total_ += n;
        if (c == '\r' || c == '\n') lineBreak_ = true;
        const std::size_t room = TableRows::kValueKept - std::min(Kept(), TableRows::kValueKept);
        out_->append(
            static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(room))),
            c);
    }
    void Put(char c) {
        ++total_;
        if (c == '\r' || c == '\n') lineBreak_ = true;
        if (Kept() < TableRows::kValueKept) out_->push_back(c);
    }
    // Ends the text; a text cut short ends at a whole UTF-8 character.
    void End() {
        Flush();
        if (total_ > static_cast<std::int64_t>(Kept()))
            out_->resize(start_ + WholeUtf8Length(std::string_view(*out_).substr(start_)));
    }
    std::size_t start() const { return start_; }
    std::size_t Kept() const { return out_->size() - start_; }
    std::int64_t total() const { return total_; }
    bool lineBreak() const { return lineBreak_; }
    void MarkLineBreak() { lineBreak_ = true; }

  private:
    void Feed(char c) {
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
            for (char r : rest) Feed(r);
            return;
        }
        if (pending_.size() < 7) return;
        const auto code =
            static_cast<std::uint32_t>(std::stoul(pending_.substr(2, 4), nullptr, 16));
        if (code >= 0xD800 && code <= 0xDFFF) {  // half a pair: kept as written
            Flush();
            return;
        }
        pending_.clear();
        std::string bytes;
        AppendUtf8(bytes, code);
        for (char b : bytes) Put(b);
    }
    void Flush() {
        const std::string rest = std::move(pending_);
        pending_.clear();
        for (char r : rest) Put(r);
    }

    std::string* out_ = nullptr;
    std::size_t start_ = 0;
    std::int64_t total_ = 0;
    bool lineBreak_ = false;
    bool escapes_ = false;
    std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// XLSX: the shared texts, held compactly.

struct SharedTexts {
    std::string pool;
    std::vector<std::uint32_t> starts{0};  // text i is pool[starts[i], starts[i + 1])
    std::vector<std::uint32_t> totals;     // its whole length; the top bit marks a line break

    static constexpr std::uint32_t kLineBreakBit = 0x80000000u;
    std::size_t count() const { return totals.size(); }
    std::string_view text(std::size_t i) const {
        return std::string_view(pool).substr(starts[i], starts[i + 1] - starts[i]);
    }
    std::int64_t total(std::size_t i) const { return totals[i] & ~kLineBreakBit; }
    bool lineBreak(std::size_t i) const { return (totals[i] & kLineBreakBit) != 0; }
};

class SharedTextsHandler : public XmlHandler {
  public:
    explicit SharedTextsHandler(SharedTexts& texts) : texts_(texts) {}
    void Start(const XmlName& name, const XML_Char**) override {
        if (name.ns != Ns::kSheet) return;
        if (name.local == "si") {
            inItem_ = true;
            phonetic_ = 0;
            builder_.Begin(texts_.pool, true);
        } else if (inItem_ && name.local == "rPh") {
            ++phonetic_;
        } else if (inItem_ && name.local == "t" && phonetic_ == 0) {
            inText_ = true;
        }
    }
    void End(const XmlName& name) override {
        if (name.ns != Ns::kSheet) return;
        if (name.local == "t") {
            inText_ = false;
        } else if (name.local == "rPh") {
            if (phonetic_ > 0) --phonetic_;
        } else if (name.local == "si" && inItem_) {
            inItem_ = false;
            builder_.End();
            if (texts_.pool.size() > std::numeric_limits<std::uint32_t>::max() ||
                builder_.total() >= SharedTexts::kLineBreakBit ||
                texts_.totals.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
                return Fail("the shared texts of the workbook are too many or too long");
            texts_.starts.push_back(static_cast<std::uint32_t>(texts_.pool.size()));
            texts_.totals.push_back(static_cast<std::uint32_t>(builder_.total()) |
                                    (builder_.lineBreak() ? SharedTexts::kLineBreakBit : 0));
        }
    }
    void Text(std::string_view text) override {
        if (inText_) builder_.Append(text);
    }

  private:
    SharedTexts& texts_;
    TextBuilder builder_;
    bool inItem_ = false;
    bool inText_ = false;
    int phonetic_ = 0;
};

// ---------------------------------------------------------------------------------------------
// XLSX: the small parts that lead to the sheet.

class ContentTypesHandler : public XmlHandler {
  public:
    std::string mainPart;  // the workbook's part, from its content type
    bool binary = false;   // the workbook is XLSB
    void Start(const XmlName& name, const XML_Char** atts) override {
        if (name.local != "Override") return;
        const char* part = Attribute(atts, Ns::kNone, "PartName");
        const char* type = Attribute(atts, Ns::kNone, "ContentType");
        if (part == nullptr || type == nullptr || !mainPart.empty()) return;
        const std::string_view t(type);
        if (!EndsWith(t, ".main+xml") && !EndsWith(t, ".main")) return;
        if (t.find("spreadsheetml") == std::string_view::npos &&
            t.rfind("application/vnd.ms-excel.", 0) != 0)
            return;
        mainPart = ResolvePart("", part);
        binary = t.find("binary") != std::string_view::npos;
    }
    void End(const XmlName&) override {}
};

struct Relationship {
    std::string id, type, target;
    bool external = false;
};

class RelationshipsHandler : public XmlHandler {
  public:
    std::vector<Relationship> relationships;
    void Start(const XmlName& name, const XML_Char** atts) override {
        if (name.local != "Relationship") return;
        Relationship r;
        const char* id = Attribute(atts, Ns::kNone, "Id");
        const char* type = Attribute(atts, Ns::kNone, "Type");
        const char* target = Attribute(atts, Ns::kNone, "Target");
        const char* mode = Attribute(atts, Ns::kNone, "TargetMode");
        if (id == nullptr || target == nullptr) return;
        r.id = id;
        r.type = type != nullptr ? type : "";
        r.target = target;
        r.external = mode != nullptr && std::string_view(mode) == "External";
        relationships.push_back(std::move(r));
    }
    void End(const XmlName&) override {}
    const Relationship* ById(std::string_view id) const {
        for (const Relationship& r : relationships)
            if (r.id == id) return &r;
        return nullptr;
    }
    const Relationship* ByType(std::string_view suffix) const {
        for (const Relationship& r : relationships)
            if (EndsWith(r.type, suffix) && !r.external) return &r;
        return nullptr;
    }
};

class WorkbookHandler : public XmlHandler {
  public:
    struct Sheet {
        std::string name, relationship;
    };
    std::vector<Sheet> sheets;
    bool date1904 = false;
    void Start(const XmlName& name, const XML_Char** atts) override {
        if (name.ns != Ns::kSheet) return;
        if (name.local == "workbookPr") {
            const char* v = Attribute(atts, Ns::kNone, "date1904");
            date1904 =
                v != nullptr && (std::string_view(v) == "1" || std::string_view(v) == "true");
        } else if (name.local == "sheet") {
            const char* sheetName = Attribute(atts, Ns::kNone, "name");
            const char* id = Attribute(atts, Ns::kDocRel, "id");
            sheets.push_back({sheetName != nullptr ? sheetName : "", id != nullptr ? id : ""});
        }
    }
    void End(const XmlName&) override {}
};

class StylesHandler : public XmlHandler {
  public:
    void Start(const XmlName& name, const XML_Char** atts) override {
        ++depth_;
        if (name.ns != Ns::kSheet) return;
        if (name.local == "numFmts" && depth_ == 2) {
            inFormats_ = depth_;
        } else if (name.local == "cellXfs" && depth_ == 2) {
            inCellXfs_ = depth_;
        } else if (name.local == "numFmt" && inFormats_ > 0 && depth_ == inFormats_ + 1) {
            const char* id = Attribute(atts, Ns::kNone, "numFmtId");
            const char* code = Attribute(atts, Ns::kNone, "formatCode");
            const auto n = id != nullptr ? Digits(id, 1 << 30) : std::nullopt;
            if (n && code != nullptr) custom_[*n] = IsDateFormatCode(code);
        } else if (name.local == "xf" && inCellXfs_ > 0 && depth_ == inCellXfs_ + 1) {
            const char* id = Attribute(atts, Ns::kNone, "numFmtId");
            const auto n = id != nullptr ? Digits(id, 1 << 30) : std::nullopt;
            formats_.push_back(n ? *n : 0);
        }
    }
    void End(const XmlName& name) override {
        if (name.ns == Ns::kSheet && name.local == "numFmts" && depth_ == inFormats_)
            inFormats_ = 0;
        if (name.ns == Ns::kSheet && name.local == "cellXfs" && depth_ == inCellXfs_)
            inCellXfs_ = 0;
        --depth_;
    }
    // Per cell style (xf index): does its number format show a date?
    std::vector<bool> DateStyles() const {
        std::vector<bool> dates;
        dates.reserve(formats_.size());
        for (std::int64_t id : formats_) {
            const auto it = custom_.find(id);
            dates.push_back(it != custom_.end() ? it->second : IsBuiltInDateFormat(id));
        }
        return dates;
    }

  private:
    int depth_ = 0;
    int inFormats_ = 0;
    int inCellXfs_ = 0;
    std::map<std::int64_t, bool> custom_;
    std::vector<std::int64_t> formats_;
};

// ---------------------------------------------------------------------------------------------
// The sheet: rows built from the XML, counted in the check pass, queued in the real one.

class SheetReader : public XmlHandler {
  public:
    SheetReader(Archive& archive, zip_int64_t index, std::string name)
        : part_(archive, index, std::move(name), *this) {}

    // The check pass: the whole part parsed, rows counted and thrown away.
    bool Check(std::string& error) {
        queue_ = nullptr;
        Reset();
        return part_.ParseAll(error);
    }
    // The real pass from the start of the part.
    bool Restart(std::deque<Row>& queue, std::string& error) {
        queue_ = &queue;
        Reset();
        return part_.Start(error);
    }
    // Parses until a row is queued or the sheet ends.
    bool Fill(std::string& error) {
        while (queue_->empty() && !part_.ended())
            if (!part_.Step(error)) return false;
        return true;
    }
    bool ended() const { return part_.ended(); }
    // The rows holding anything that the last pass met in a table (0 for an XLSX sheet).
    std::int64_t counted(std::size_t table) const {
        return table < counted_.size() ? counted_[table] : 0;
    }

  protected:
    virtual void Reset() { counted_.clear(); }
    const std::string& partName() const { return part_.name(); }
    bool checking() const { return queue_ == nullptr; }

    void BeginRow(std::int64_t line, std::int64_t repeat) {
        row_.line = line;
        row_.repeat = repeat;
        row_.runs.clear();
        row_.texts.clear();
        sorted_ = true;
    }
    // A cell's value, `count` equal cells from column on (the caller has checked the bounds).
    void AddCell(std::int64_t column, std::int64_t count, TableCell::Kind kind,
                 std::string_view text, std::int64_t total, bool lineBreak) {
        Run run;
        run.column = static_cast<std::uint32_t>(column);
        run.count = static_cast<std::uint32_t>(count);
        run.kind = kind;
        run.lineBreak = lineBreak;
        run.offset = static_cast<std::uint32_t>(row_.texts.size());
        run.total = total;
        if (kind == TableCell::kError && !IsAscii(text)) {
            // What an error cell shows is ASCII: a character beyond it stands as "?".
            for (std::size_t i = 0; i < text.size(); ++i)
                if (static_cast<unsigned char>(text[i]) < 0x80)
                    row_.texts += text[i];
                else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                    row_.texts += '?';
            run.total = static_cast<std::int64_t>(row_.texts.size() - run.offset);
        } else {
            row_.texts.append(text);
        }
        run.kept = static_cast<std::uint32_t>(row_.texts.size() - run.offset);
        Push(run);
    }
    void AddSharedCell(std::int64_t column, const SharedTexts& shared, std::size_t index) {
        Run run;
        run.column = static_cast<std::uint32_t>(column);
        run.kind = TableCell::kText;
        run.shared = true;
        run.offset = shared.starts[index];
        run.kept = shared.starts[index + 1] - shared.starts[index];
        run.total = shared.total(index);
        run.lineBreak = shared.lineBreak(index);
        Push(run);
    }
    // Ends the row: queued (or counted) when it holds anything.
    void EndRow(std::int64_t table = 0) {
        if (row_.runs.empty()) return;
        if (!sorted_) {
            // Cells given out of order are put in order; of two for one place the later counts.
            std::stable_sort(row_.runs.begin(), row_.runs.end(),
                             [](const Run& a, const Run& b) { return a.column < b.column; });
            std::vector<Run> unique;
            for (const Run& r : row_.runs) {
                if (!unique.empty() && unique.back().column == r.column)
                    unique.back() = r;
                else
                    unique.push_back(r);
            }
            row_.runs = std::move(unique);
        }
        if (counted_.size() <= static_cast<std::size_t>(table))
            counted_.resize(static_cast<std::size_t>(table) + 1, 0);
        counted_[static_cast<std::size_t>(table)] += row_.repeat;
        if (queue_ != nullptr) {
            queue_->push_back(std::move(row_));
            row_ = Row();
        }
    }

  private:
    void Push(const Run& run) {
        if (!row_.runs.empty() && row_.runs.back().column >= run.column) sorted_ = false;
        row_.runs.push_back(run);
    }

    XmlPart part_;
    std::deque<Row>* queue_ = nullptr;
    Row row_;
    bool sorted_ = true;
    std::vector<std::int64_t> counted_;  // rows holding anything, per table
};

class XlsxSheet : public SheetReader {
  public:
    XlsxSheet(Archive& archive, zip_int64_t index, std::string name, const SharedTexts& shared,
              std::vector<bool> dateStyles, bool date1904)
        : SheetReader(archive, index, std::move(name)),
          shared_(shared),
          dateStyles_(std::move(dateStyles)),
          date1904_(date1904) {}

  protected:
    void Reset() override {
        SheetReader::Reset();
        inData_ = inRow_ = inCell_ = inValue_ = inInline_ = inText_ = false;
        phonetic_ = 0;
        lastRow_ = 0;
    }

    void Start(const XmlName& name, const XML_Char** atts) override {
        if (name.ns != Ns::kSheet) return;
        const std::string_view l = name.local;
        if (!inData_) {
            if (l == "sheetData") inData_ = true;
            return;
        }
        if (!inRow_) {
            if (l == "row") StartRow(atts);
            return;
        }
        if (!inCell_) {
            if (l == "c") StartCell(atts);
            return;
        }
        if (l == "v") {
            inValue_ = true;
            hasValue_ = true;
        } else if (l == "f") {
            hasFormula_ = true;
        } else if (l == "is") {
            inInline_ = true;
            hasInline_ = true;
        } else if (inInline_ && l == "rPh") {
            ++phonetic_;
        } else if (inInline_ && l == "t" && phonetic_ == 0) {
            inText_ = true;
        }
    }

    void End(const XmlName& name) override {
        if (name.ns != Ns::kSheet) return;
        const std::string_view l = name.local;
        if (l == "v") {
            inValue_ = false;
        } else if (l == "t") {
            inText_ = false;
        } else if (l == "rPh") {
            if (phonetic_ > 0) --phonetic_;
        } else if (l == "is") {
            inInline_ = false;
        } else if (l == "c" && inCell_) {
            inCell_ = false;
            EndCell();
        } else if (l == "row" && inRow_) {
            inRow_ = false;
            EndRow();
        } else if (l == "sheetData") {
            inData_ = false;
        }
    }

    void Text(std::string_view text) override {
        if (inValue_) value_.Append(text);
        if (inText_) inline_.Append(text);
    }

  private:
    void StartRow(const XML_Char** atts) {
        const char* r = Attribute(atts, Ns::kNone, "r");
        std::int64_t line = lastRow_ + 1;
        if (r != nullptr) {
            const auto n = Digits(r, WorkbookRows::kMaxRows + 1);
            if (!n || *n == 0)
                return Fail("the part " + Quoted(partName()) + " of the workbook has a row " +
                            Quoted(r) + " that is not a row number");
            line = *n;
        }
        if (line > WorkbookRows::kMaxRows)
            return Fail("the sheet has a row beyond its last possible row, " +
                        Grouped(WorkbookRows::kMaxRows));
        if (line <= lastRow_)
            return Fail("the rows of the sheet are out of order: row " + std::to_string(line) +
                        " comes after row " + std::to_string(lastRow_));
        lastRow_ = line;
        inRow_ = true;
        nextColumn_ = 0;
        BeginRow(line, 1);
    }

    void StartCell(const XML_Char** atts) {
        inCell_ = true;
        hasValue_ = hasFormula_ = hasInline_ = false;
        const char* r = Attribute(atts, Ns::kNone, "r");
        std::int64_t column = nextColumn_;
        if (r != nullptr) {
            const std::string_view ref(r);
            std::size_t i = 0;
            column = 0;
            while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
                column = std::min<std::int64_t>(
                    column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1),
                    std::int64_t{1} << 40);
                ++i;
            }
            bool digits = i < ref.size();
            for (std::size_t j = i; j < ref.size(); ++j)
                if (ref[j] < '0' || ref[j] > '9') digits = false;
            if (i == 0 || !digits)
                return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell " +
                            Quoted(ref) + " whose reference is not a column and a row");
            --column;
        }
        if (column >= WorkbookRows::kMaxColumns)
            return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell in column " +
                        Grouped(column + 1) + " (" + ColumnLetters(column) +
                        "), beyond the last column, " + Grouped(WorkbookRows::kMaxColumns));
        column_ = column;
        nextColumn_ = column + 1;
        const char* t = Attribute(atts, Ns::kNone, "t");
        type_ = t != nullptr ? t : "";
        const char* s = Attribute(atts, Ns::kNone, "s");
        const auto style = s != nullptr ? Digits(s, 1 << 30) : std::nullopt;
        dateStyle_ = style && static_cast<std::size_t>(*style) < dateStyles_.size() &&
                     dateStyles_[static_cast<std::size_t>(*style)];
        valueText_.clear();
        inlineText_.clear();
        value_.Begin(valueText_, true);
        inline_.Begin(inlineText_, true);
    }

    void EndCell() {
        value_.End();
        inline_.End();
        const std::string_view v = valueText_;
        const auto add = [&](TableCell::Kind kind, std::string_view text, std::int64_t total,
                             bool lineBreak) {
            if (total == 0 && (kind == TableCell::kText || kind == TableCell::kError)) return;
            AddCell(column_, 1, kind, text, total, lineBreak);
        };
        const auto valueAs = [&](TableCell::Kind kind) {
            add(kind, v, value_.total(), value_.lineBreak());
        };
        if (type_ == "inlineStr") {
            if (hasInline_)
                add(TableCell::kText, inlineText_, inline_.total(), inline_.lineBreak());
            else if (hasValue_)
                valueAs(TableCell::kText);
            else if (hasFormula_)
                add(TableCell::kNoValue, {}, 0, false);
            return;
        }
        if (!hasValue_) {
            if (hasFormula_) add(TableCell::kNoValue, {}, 0, false);
            return;
        }
        if (type_ == "s") {
            const auto index = Digits(v, std::int64_t{1} << 40);
            if (!index || static_cast<std::size_t>(*index) >= shared_.count())
                return Fail("cell " + ColumnLetters(column_) + std::to_string(lastRow_) +
                            " of the sheet refers to shared text " + Quoted(Trimmed(v)) +
                            ", which the workbook does not have (it has " +
                            Grouped(static_cast<std::int64_t>(shared_.count())) + ")");
            if (shared_.total(static_cast<std::size_t>(*index)) != 0)
                AddSharedCell(column_, shared_, static_cast<std::size_t>(*index));
        } else if (type_ == "b") {
            const std::string_view b = Trimmed(v);
            if (b == "1" || b == "true")
                add(TableCell::kBoolean, "TRUE", 4, false);
            else if (b == "0" || b == "false")
                add(TableCell::kBoolean, "FALSE", 5, false);
            else
                valueAs(TableCell::kText);
        } else if (type_ == "e") {
            const std::string_view e = Trimmed(v);
            add(TableCell::kError, e, static_cast<std::int64_t>(e.size()), false);
        } else if (type_ == "str") {
            valueAs(TableCell::kText);
        } else if (type_ == "d") {
            if (const auto date = IsoDatePart(v))
                add(TableCell::kDate, *date, 10, false);
            else
                valueAs(TableCell::kText);
        } else if (type_.empty() || type_ == "n") {
            const std::string_view n = Trimmed(v);
            const auto number = Number(n);
            if (!number) {
                valueAs(TableCell::kText);
            } else if (dateStyle_) {
                if (const auto date = SerialDate(*number, date1904_))
                    add(TableCell::kDate, *date, 10, false);
                else
                    add(TableCell::kNumber, n, static_cast<std::int64_t>(n.size()), false);
            } else {
                add(TableCell::kNumber, n, static_cast<std::int64_t>(n.size()), false);
            }
        } else {
            valueAs(TableCell::kText);
        }
    }

    const SharedTexts& shared_;
    std::vector<bool> dateStyles_;
    bool date1904_;
    bool inData_ = false, inRow_ = false, inCell_ = false, inValue_ = false, inInline_ = false,
         inText_ = false;
    int phonetic_ = 0;
    std::int64_t lastRow_ = 0;
    std::int64_t nextColumn_ = 0;
    std::int64_t column_ = 0;
    std::string type_;
    bool dateStyle_ = false;
    bool hasValue_ = false, hasFormula_ = false, hasInline_ = false;
    std::string valueText_, inlineText_;
    TextBuilder value_, inline_;
};

class OdsContent : public SheetReader {
  public:
    OdsContent(Archive& archive, zip_int64_t index, std::string name)
        : SheetReader(archive, index, std::move(name)) {}

    // The real pass reads this table (0-based) only; the check pass reads all of them.
    void SetTarget(std::int64_t table) { target_ = table; }
    const std::vector<std::string>& names() const { return names_; }
    bool spreadsheet() const { return spreadsheet_; }

  protected:
    void Reset() override {
        SheetReader::Reset();
        names_.clear();
        depth_ = 0;
        table_ = -1;
        tableDepth_ = rowDepth_ = cellDepth_ = paragraphDepth_ = ignoreDepth_ = -1;
        spreadsheet_ = false;
    }

    void Start(const XmlName& name, const XML_Char** atts) override {
        ++depth_;
        if (ignoreDepth_ >= 0) return;
        if (cellDepth_ >= 0) return CellContent(name, atts);
        if (name.is(Ns::kOffice, "spreadsheet")) {
            spreadsheet_ = true;
        } else if (tableDepth_ < 0) {
            if (name.is(Ns::kTable, "table")) {
                ++table_;
                tableDepth_ = depth_;
                const char* n = Attribute(atts, Ns::kTable, "name");
                names_.emplace_back(n != nullptr ? n : "");
                nextLine_ = 1;
            }
        } else if (reading() && rowDepth_ < 0 && name.is(Ns::kTable, "table-row")) {
            rowDepth_ = depth_;
            rowRepeat_ = RepeatCount(Attribute(atts, Ns::kTable, "number-rows-repeated"));
            column_ = 0;
            BeginRow(nextLine_, rowRepeat_);
        } else if (rowDepth_ >= 0 && depth_ == rowDepth_ + 1 &&
                   (name.is(Ns::kTable, "table-cell") ||
                    name.is(Ns::kTable, "covered-table-cell"))) {
            StartCell(atts);
        }
    }

    void End(const XmlName&) override {
        const int depth = depth_--;
        if (ignoreDepth_ >= 0) {
            if (depth == ignoreDepth_) ignoreDepth_ = -1;
            return;
        }
        if (depth == paragraphDepth_) {
            paragraphDepth_ = -1;
        } else if (depth == cellDepth_) {
            cellDepth_ = -1;
            EndCell();
        } else if (depth == rowDepth_) {
            rowDepth_ = -1;
            EndRow(table_);
            if (stopped()) return;
            nextLine_ = std::min(nextLine_ + rowRepeat_, WorkbookRows::kMaxRows + 1);
        } else if (depth == tableDepth_) {
            tableDepth_ = -1;
            if (!checking() && table_ == target_) Finish();
        }
    }

    void Text(std::string_view text) override {
        if (paragraphDepth_ >= 0 && ignoreDepth_ < 0) text_.Append(text);
    }

  private:
    bool reading() const { return checking() || table_ == target_; }

    void CellContent(const XmlName& name, const XML_Char** atts) {
        if (paragraphDepth_ < 0) {
            if (depth_ == cellDepth_ + 1 && (name.is(Ns::kText, "p") || name.is(Ns::kText, "h"))) {
                if (paragraphs_++ > 0) {
                    text_.Put('\n');
                    text_.MarkLineBreak();
                }
                paragraphDepth_ = depth_;
            } else {
                ignoreDepth_ = depth_;  // a note, a drawing: not what the cell holds
            }
            return;
        }
        if (name.ns == Ns::kText) {
            if (name.local == "s") {
                text_.Repeat(' ', RepeatCount(Attribute(atts, Ns::kText, "c")));
            } else if (name.local == "tab") {
                text_.Put('\t');
            } else if (name.local == "line-break") {
                text_.Put('\n');
            } else if (name.local == "note" || name.local == "ruby-text") {
                ignoreDepth_ = depth_;
            }
        } else if (name.ns == Ns::kIgnoredInCell || name.is(Ns::kOffice, "annotation")) {
            ignoreDepth_ = depth_;
        }
    }

    void StartCell(const XML_Char** atts) {
        cellDepth_ = depth_;
        paragraphs_ = 0;
        cellRepeat_ = RepeatCount(Attribute(atts, Ns::kTable, "number-columns-repeated"));
        auto get = [&](Ns ns, const char* local, std::string& out) {
            const char* v = Attribute(atts, ns, local);
            out = v != nullptr ? v : "";
            return v != nullptr;
        };
        get(Ns::kOffice, "value-type", valueType_);
        get(Ns::kCalcExt, "value-type", calcType_);
        get(Ns::kOffice, "value", value_);
        get(Ns::kOffice, "date-value", dateValue_);
        get(Ns::kOffice, "boolean-value", booleanValue_);
        hasFormula_ = Attribute(atts, Ns::kTable, "formula") != nullptr;
        stringValue_.clear();
        hasStringValue_ = false;
        if (const char* sv = Attribute(atts, Ns::kOffice, "string-value")) {
            hasStringValue_ = true;
            TextBuilder b;
            b.Begin(stringValue_, false);
            b.Append(sv);
            b.End();
            stringTotal_ = b.total();
            stringLineBreak_ = b.lineBreak();
        }
        cellText_.clear();
        text_.Begin(cellText_, false);
    }

    void EndCell() {
        text_.End();
        const std::int64_t column = column_;
        column_ = std::min(column_ + cellRepeat_, std::int64_t{1} << 50);
        TableCell::Kind kind = TableCell::kEmpty;
        std::string_view text;
        std::int64_t total = 0;
        bool lineBreak = false;
        const auto shown = [&](TableCell::Kind k) {
            kind = k;
            text = cellText_;
            total = text_.total();
            lineBreak = text_.lineBreak();
        };
        const auto as = [&](TableCell::Kind k, std::string_view t) {
            kind = k;
            text = t;
            total = static_cast<std::int64_t>(t.size());
        };
        std::string date;
        if (calcType_ == "error") {
            shown(TableCell::kError);
        } else if (valueType_ == "float" || valueType_ == "percentage" ||
                   valueType_ == "currency") {
            const std::string_view v = Trimmed(value_);
            if (Number(v))
                as(TableCell::kNumber, v);
            else
                shown(TableCell::kText);
        } else if (valueType_ == "date") {
            if (const auto d = IsoDatePart(dateValue_)) {
                date = *d;
                as(TableCell::kDate, date);
            } else {
                shown(TableCell::kText);
            }
        } else if (valueType_ == "boolean") {
            const std::string_view b = Trimmed(booleanValue_);
            if (b == "true" || b == "1")
                as(TableCell::kBoolean, "TRUE");
            else if (b == "false" || b == "0")
                as(TableCell::kBoolean, "FALSE");
            else
                shown(TableCell::kText);
        } else if (valueType_ == "string" && hasStringValue_) {
            kind = TableCell::kText;
            text = stringValue_;
            total = stringTotal_;
            lineBreak = stringLineBreak_;
        } else if (valueType_.empty() && hasFormula_) {
            kind = TableCell::kNoValue;
        } else {
            shown(TableCell::kText);  // a string, a time, or a cell without a type
        }
        if (kind == TableCell::kEmpty ||
            (total == 0 && (kind == TableCell::kText || kind == TableCell::kError)))
            return;
        if (column + cellRepeat_ > WorkbookRows::kMaxColumns) {
            const std::string where = "row " + std::to_string(nextLine_) + " of sheet " +
                                      Quoted(names_.back()) + " has a value ";
            if (column >= WorkbookRows::kMaxColumns)
                return Fail(where + "in column " + Grouped(column + 1) + " (" +
                            ColumnLetters(column) + "), beyond the last column, " +
                            Grouped(WorkbookRows::kMaxColumns));
            return Fail(where + "repeated from column " + Grouped(column + 1) + " to column " +
                        Grouped(column + cellRepeat_) + ", beyond the last column, " +
                        Grouped(WorkbookRows::kMaxColumns));
        }
        if (nextLine_ + rowRepeat_ - 1 > WorkbookRows::kMaxRows)
            return Fail("sheet " + Quoted(names_.back()) +
                        " has a value beyond its last possible row, " +
                        Grouped(WorkbookRows::kMaxRows));
        AddCell(column, cellRepeat_, kind, text, total, lineBreak);
    }

    std::vector<std::string> names_;
    std::int64_t target_ = 0;
    bool spreadsheet_ = false;
    int depth_ = 0;
    std::int64_t table_ = -1;
    int tableDepth_ = -1, rowDepth_ = -1, cellDepth_ = -1, paragraphDepth_ = -1, ignoreDepth_ = -1;
    std::int64_t nextLine_ = 1;
    std::int64_t rowRepeat_ = 1;
    std::int64_t column_ = 0;
    std::int64_t cellRepeat_ = 1;
    int paragraphs_ = 0;
    std::string valueType_, calcType_, value_, dateValue_, booleanValue_;
    bool hasFormula_ = false;
    std::string stringValue_;
    bool hasStringValue_ = false;
    std::int64_t stringTotal_ = 0;
    bool stringLineBreak_ = false;
    std::string cellText_;
    TextBuilder text_;
};

}  // namespace workbook_detail

// ---------------------------------------------------------------------------------------------

using namespace workbook_detail;

namespace {

std::string SheetList(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        if (!s.empty()) s += ", ";
        s += Quoted(n);
    }
    return s;
}

// The sheet asked for, by number or name; nullopt with error when the workbook lacks it.
std::optional<std::size_t> ChooseSheet(const std::vector<std::string>& names,
                                       const std::string& sheet, std::string& error) {
    if (names.empty()) {
        error = "the workbook has no sheets";
        return std::nullopt;
    }
    if (sheet.empty()) return 0;
    const auto number = Digits(sheet, 1 << 30);
    const bool digits = number && sheet.find_first_not_of("0123456789") == std::string::npos;
    if (digits && *number >= 1 && static_cast<std::size_t>(*number) <= names.size())
        return static_cast<std::size_t>(*number - 1);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == sheet) return i;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (EqualsIgnoringCase(names[i], sheet)) return i;
    error = "the workbook has no sheet " + (digits ? sheet : Quoted(sheet)) + "; its sheets are " +
            SheetList(names);
    return std::nullopt;
}

// A small part read whole into a string (at most limit bytes).
bool ReadSmallPart(Archive& archive, const std::string& name, std::size_t limit, std::string& out,
                   std::string& error) {
    PartStream stream(archive, archive.Find(name), name);
    if (!stream.Start(error)) return false;
    out.clear();
    char buffer[512];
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

}  // namespace

WorkbookRows::WorkbookRows() = default;

WorkbookRows::~WorkbookRows() {
    if (!producer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    producer_.join();
}

void WorkbookRows::Produce() {
    std::string error;
    bool failed = false;
    try {
        for (;;) {
            {
                // Once as far ahead as it may be, the pass waits until half of it was taken.
                std::unique_lock<std::mutex> lock(mutex_);
                if (ready_.size() >= kRowsAhead) {
                    producerWaits_ = true;
                    changed_.wait(lock,
                                  [this] { return stop_ || ready_.size() <= kRowsAhead / 2; });
                    producerWaits_ = false;
                }
                if (stop_) return;
            }
            if (!reader_->Fill(error)) {
                failed = true;  // the rows of the failed chunk are not handed out
                break;
            }
            if (queue_.empty()) break;  // the sheet ended
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Row& row : queue_) ready_.push_back(std::move(row));
                wake = callerWaits_;
            }
            queue_.clear();
            if (wake) changed_.notify_all();
        }
    } catch (const std::bad_alloc&) {
        failed = true;
        error = "there is not enough memory to read the workbook";
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        produced_ = true;
        produceFailed_ = failed;
        produceError_ = std::move(error);
    }
    changed_.notify_all();
}

std::unique_ptr<WorkbookRows> WorkbookRows::Open(WorkbookKind kind, const std::string& path,
                                                 const std::string& sheet, Status& status,
                                                 std::string& error) {
    status = st::kOk;
    error.clear();
    std::unique_ptr<WorkbookRows> rows(new WorkbookRows());
    rows->archive_ = std::make_unique<Archive>();
    Archive& archive = *rows->archive_;
    if (!archive.Open(path, status, error)) return nullptr;
    status = st::kInvalidParameter;  // every failure from here on is a refusal

    if (kind == WorkbookKind::kXlsx) {
        ContentTypesHandler types;
        if (archive.Has("[Content_Types].xml") &&
            !ParsePart(archive, "[Content_Types].xml", types, error))
            return nullptr;
        const std::string main = types.mainPart.empty() ? "xl/workbook.xml" : types.mainPart;
        if (types.binary || EndsWith(main, ".bin")) {
            error = "the workbook is a binary one (XLSB), which is not read; save it as XLSX";
            return nullptr;
        }
        if (!archive.Has(main)) {
            if (archive.Has("mimetype") || archive.Has("content.xml"))
                error = "the file is an OpenDocument file (ODS), not an XLSX workbook";
            else if (!archive.Has("[Content_Types].xml"))
                error =
                    "the file is a ZIP archive but not an XLSX workbook (it has no "
                    "[Content_Types].xml and no xl/workbook.xml)";
            else
                error = MissingPart(main, "lists the sheets");
            return nullptr;
        }
        WorkbookHandler book;
        if (!ParsePart(archive, main, book, error)) return nullptr;
        const std::string directory = DirectoryOf(main);
        const std::string relsName = directory + "_rels/" + main.substr(directory.size()) + ".rels";
        if (!archive.Has(relsName)) {
            error = MissingPart(relsName, "names the parts of the sheets");
            return nullptr;
        }
        RelationshipsHandler rels;
        if (!ParsePart(archive, relsName, rels, error)) return nullptr;

        for (const auto& s : book.sheets) rows->sheetNames_.push_back(s.name);
        const auto chosen = ChooseSheet(rows->sheetNames_, sheet, error);
        if (!chosen) return nullptr;
        rows->sheetIndex_ = *chosen;
        const std::string& sheetName = rows->sheetNames_[*chosen];
        const Relationship* rel = rels.ById(book.sheets[*chosen].relationship);
        if (rel == nullptr || rel->external) {
            error = "the workbook does not say which part holds its sheet " + Quoted(sheetName);
            return nullptr;
        }
        if (!EndsWith(rel->type, "/worksheet")) {
            error = "the sheet " + Quoted(sheetName) +
                    " is a chart or dialog sheet, which holds no cells";
            return nullptr;
        }
        const std::string sheetPart = ResolvePart(directory, rel->target);
        if (!archive.Has(sheetPart)) {
            error = "the workbook lacks the part " + Quoted(sheetPart) + " of its sheet " +
                    Quoted(sheetName);
            return nullptr;
        }

        rows->shared_ = std::make_unique<SharedTexts>();
        if (const Relationship* r = rels.ByType("/sharedStrings")) {
            const std::string name = ResolvePart(directory, r->target);
            if (!archive.Has(name)) {
                error = MissingPart(name, "holds its shared texts");
                return nullptr;
            }
            SharedTextsHandler handler(*rows->shared_);
            if (!ParsePart(archive, name, handler, error)) return nullptr;
        }
        StylesHandler styles;
        if (const Relationship* r = rels.ByType("/styles")) {
            const std::string name = ResolvePart(directory, r->target);
            if (archive.Has(name) && !ParsePart(archive, name, styles, error)) return nullptr;
        }
        rows->reader_ =
            std::make_unique<XlsxSheet>(archive, archive.Find(sheetPart), sheetPart, *rows->shared_,
                                        styles.DateStyles(), book.date1904);
        if (!rows->reader_->Check(error)) return nullptr;
        rows->rowCount_ = static_cast<std::int32_t>(rows->reader_->counted(0));
    } else {
        if (archive.Has("mimetype")) {
            std::string mimetype;
            if (!ReadSmallPart(archive, "mimetype", 256, mimetype, error)) return nullptr;
            const std::string_view m = Trimmed(mimetype);
            const std::string_view kSpreadsheet = "application/vnd.oasis.opendocument.spreadsheet";
            if (m != kSpreadsheet && m != std::string(kSpreadsheet) + "-template") {
                const std::string_view kOdf = "application/vnd.oasis.opendocument.";
                if (m.rfind(kOdf, 0) == 0)
                    error = "the file is an OpenDocument " + std::string(m.substr(kOdf.size())) +
                            " document, not a spreadsheet";
                else
                    error = "the file is not an OpenDocument spreadsheet (its mimetype is " +
                            Quoted(m.substr(0, 80)) + ")";
                return nullptr;
            }
        } else if (archive.Has("[Content_Types].xml") && !archive.Has("content.xml")) {
            error = "the file is an XLSX workbook, not an OpenDocument spreadsheet (ODS)";
            return nullptr;
        }
        if (!archive.Has("content.xml")) {
            error = MissingPart("content.xml", "holds the sheets");
            return nullptr;
        }
        auto content =
            std::make_unique<OdsContent>(archive, archive.Find("content.xml"), "content.xml");
        if (!content->Check(error)) {
            std::string manifest, ignored;
            if (archive.Has("META-INF/manifest.xml") &&
                ReadSmallPart(archive, "META-INF/manifest.xml", 1 << 20, manifest, ignored) &&
                manifest.find("encryption-data") != std::string::npos)
                error = "the workbook is password-protected; save it without a password";
            return nullptr;
        }
        if (!content->spreadsheet()) {
            error = "the file is an OpenDocument document but not a spreadsheet";
            return nullptr;
        }
        rows->sheetNames_ = content->names();
        const auto chosen = ChooseSheet(rows->sheetNames_, sheet, error);
        if (!chosen) return nullptr;
        rows->sheetIndex_ = *chosen;
        rows->rowCount_ = static_cast<std::int32_t>(content->counted(*chosen));
        content->SetTarget(static_cast<std::int64_t>(*chosen));
        rows->reader_ = std::move(content);
    }
    if (!rows->reader_->Restart(rows->queue_, error)) return nullptr;
    WorkbookRows* self = rows.get();
    rows->producer_ = std::thread([self] { self->Produce(); });
    status = st::kOk;
    return rows;
}

void WorkbookRows::Next(Status& status) {
    if (failed_) {
        status = st::kInvalidParameter;
        return;
    }
    if (haveCurrent_ && current_.repeat > 1) {
        --current_.repeat;
        ++line_;
        status = st::kOk;
        return;
    }
    haveCurrent_ = false;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ready_.empty() && !produced_) {
            callerWaits_ = true;
            changed_.wait(lock, [this] { return !ready_.empty() || produced_; });
            callerWaits_ = false;
        }
        if (ready_.empty()) {
            if (produceFailed_) {
                error_ = produceError_;
                failed_ = true;
                status = st::kInvalidParameter;
            } else {
                status = st::kNotFound;
            }
            return;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        wake = producerWaits_ && ready_.size() <= kRowsAhead / 2;
    }
    if (wake) changed_.notify_all();
    haveCurrent_ = true;
    line_ = static_cast<std::int32_t>(current_.line);
    status = st::kOk;
}

std::size_t WorkbookRows::size() const {
    if (!haveCurrent_ || current_.runs.empty()) return 0;
    const Run& last = current_.runs.back();
    return std::size_t{last.column} + last.count;
}

TableCell WorkbookRows::cell(std::size_t column) const {
    TableCell c;
    if (!haveCurrent_) return c;
    const auto& runs = current_.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), column,
                               [](std::size_t col, const Run& r) { return col < r.column; });
    if (it == runs.begin()) return c;
    const Run& run = *(it - 1);
    if (column >= std::size_t{run.column} + run.count) return c;
    c.kind = run.kind;
    const std::string& texts = run.shared ? shared_->pool : current_.texts;
    c.text = std::string_view(texts).substr(run.offset, run.kept);
    c.total = run.total;
    c.lineBreak = run.lineBreak;
    return c;
}

}  // namespace itpost
