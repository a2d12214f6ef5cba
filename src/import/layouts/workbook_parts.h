// What the two workbook kinds share: the ZIP archive and its parts inflated as streams, the XML
// of a part parsed through expat with its namespaces resolved, the texts of cells kept to a bound,
// and the rows built from a sheet's cells. The XLSX sheet (xlsx_sheet.*) and the ODS content
// (ods_content.*) are read on top of these and know nothing of each other.
#pragma once
#include <expat.h>
#include <zip.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/layouts/workbook.h"

namespace itpost {
namespace workbook_detail {

using Row = WorkbookRows::Row;
using Run = WorkbookRows::Run;

// ---------------------------------------------------------------------------------------------
// Small texts and numbers.

std::string Quoted(std::string_view s);
// 1234567 -> "1,234,567"
std::string Grouped(std::int64_t n);
// The spreadsheet's letters of a 0-based column: 0 "A", 25 "Z", 26 "AA".
std::string ColumnLetters(std::int64_t column);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view s, std::string_view end);
std::string_view Trimmed(std::string_view s);
// A whole number of digits only, within max; nullopt otherwise.
std::optional<std::int64_t> Digits(std::string_view s, std::int64_t max);
std::optional<double> Number(std::string_view s);
// "YYYY-MM-DD" at the start of an ISO date or date and time; nullopt when there is none.
std::optional<std::string> IsoDatePart(std::string_view s);

// ---------------------------------------------------------------------------------------------
// The archive and its parts.

class Archive {
  public:
    ~Archive();

    bool Open(const std::string& path, Status& status, std::string& error);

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

    bool Start(std::string& error);
    // Reads up to n bytes: the count, 0 at the end of the part, -1 on failure (error says why).
    std::int64_t Read(char* buffer, std::size_t n, std::string& error);
    // The bytes inflated since Start.
    std::int64_t inflated() const { return inflated_; }
    // Makes the part a sheet's, which may inflate past WorkbookRows::kMaxPartSize by bytes.
    void AllowCellBytes(std::int64_t bytes) { cellBytes_ = bytes; }

  private:
    bool SizeAllowed(std::int64_t size, bool declared, std::string& error) const;
    void Close();

    Archive& archive_;
    zip_int64_t index_;
    std::string name_;
    zip_file_t* file_ = nullptr;
    std::int64_t compressed_ = 0;
    std::int64_t inflated_ = 0;
    std::int64_t cellBytes_ = -1;  // a sheet's part: what its cells allow past the bound
};

// A small part read whole into a string (at most limit bytes).
bool ReadSmallPart(Archive& archive, const std::string& name, std::size_t limit, std::string& out,
                   std::string& error);
std::string MissingPart(const std::string& name, const char* holds);

// ---------------------------------------------------------------------------------------------
// Bytes of scratch: held in memory up to a bound, beyond it in a file of the temporary directory
// ($TMPDIR, else /tmp) made without a name where the file system allows it (O_TMPFILE), else
// unlinked as soon as it is made, so that nothing is left of it however the run ends. Appends
// are buffered; ReadAt reads what was appended and flushed, and may be called from any thread.

class ScratchFile {
  public:
    explicit ScratchFile(std::int64_t inMemory = 0) : inMemory_(inMemory) {}
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool Append(const void* data, std::size_t n, std::string& error);
    bool Flush(std::string& error);
    bool ReadAt(std::int64_t offset, void* out, std::size_t n, std::string& error) const;
    // The bytes appended (flushed or not), and whether they went past memory into a file.
    std::int64_t size() const { return size_; }
    bool inFile() const { return fd_ >= 0; }

  private:
    bool OpenFile(std::string& error);

    std::int64_t inMemory_;
    int fd_ = -1;
    std::string buffer_;
    std::int64_t size_ = 0;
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

class XmlPart;

// The attributes of an element as the parser gives them, names as written ("table:name"), with
// their prefixes resolved through the part's namespace declarations.
class XmlAttributes {
  public:
    XmlAttributes(const XML_Char** atts, const XmlPart& part) : atts_(atts), part_(part) {}
    // The value of an attribute, or null; an attribute without a prefix is in no namespace.
    const char* Get(Ns ns, std::string_view local) const;

  private:
    const XML_Char** atts_;
    const XmlPart& part_;
};

// The value of an attribute, or null.
inline const char* Attribute(const XmlAttributes& atts, Ns ns, const char* local) {
    return atts.Get(ns, local);
}

// What a part's XML is handed to. A handler stops the parse with Fail().
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void Start(const XmlName& name, const XmlAttributes& atts) = 0;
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
    // The bytes of XML inflated so far (a chunk ahead of what the handler was given).
    std::int64_t inflated() const { return stream_.inflated(); }
    void AllowCellBytes(std::int64_t bytes) { stream_.AllowCellBytes(bytes); }

    // Starts (again) from the beginning of the part.
    bool Start(std::string& error);
    // Parses the next chunk. False on failure, with error saying what it was; ended() once the
    // whole part is parsed (or the handler finished early).
    bool Step(std::string& error);
    // Parses the whole part.
    bool ParseAll(std::string& error);

    // The namespace a prefix stands for where the parse is ("" the default one); false when the
    // prefix is declared nowhere around.
    bool Resolve(std::string_view prefix, Ns& ns) const;

  private:
    void Free();
    // Takes the namespace declarations among an element's attributes; false when one is not
    // allowed.
    bool Declare(const XML_Char** atts);
    // The name of an element as written, its prefix resolved; false when it is unbound.
    bool Name(const XML_Char* raw, XmlName& name) const;
    void Malformed(XML_Error code);

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL OnEnd(void* data, const XML_Char* name);
    static void XMLCALL OnText(void* data, const XML_Char* text, int length);
    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                  int);
    static void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int,
                                 const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*);

    PartStream stream_;
    XmlHandler& handler_;
    XML_Parser parser_ = nullptr;
    bool ended_ = false;
    bool events_ = false;
    std::int64_t sinceEvent_ = 0;
    int depth_ = 0;  // of the element being parsed
    // The namespace declarations in force, innermost last, each resolved once to its Ns when it
    // is met; names are then told apart by their Ns alone, never by their URIs. The last prefix
    // looked up is kept, as most names of a part share one.
    struct Binding {
        std::string prefix;
        Ns ns;
        int depth;
    };
    std::vector<Binding> bindings_;
    mutable std::size_t lastHit_ = 0;
};

bool ParsePart(Archive& archive, const std::string& name, XmlHandler& handler, std::string& error);

// ---------------------------------------------------------------------------------------------
// Texts: kept to kValueKept bytes (cut at a whole UTF-8 character), counted whole; XLSX texts
// decode their _xHHHH_ escapes.

class TextBuilder {
  public:
    void Begin(std::string& out, bool escapes);
    void Append(std::string_view s) {
        for (char c : s) Feed(c);
    }
    void Repeat(char c, std::int64_t n);
    void Put(char c) {
        ++total_;
        if (c == '\r' || c == '\n') lineBreak_ = true;
        if (Kept() < TableRows::kValueKept) out_->push_back(c);
    }
    // Ends the text; a text cut short ends at a whole UTF-8 character.
    void End();
    std::size_t start() const { return start_; }
    std::size_t Kept() const { return out_->size() - start_; }
    std::int64_t total() const { return total_; }
    bool lineBreak() const { return lineBreak_; }
    void MarkLineBreak() { lineBreak_ = true; }

  private:
    void Feed(char c);
    void Flush();

    std::string* out_ = nullptr;
    std::size_t start_ = 0;
    std::int64_t total_ = 0;
    bool lineBreak_ = false;
    bool escapes_ = false;
    std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// The sheet: rows built from the XML, counted in the check pass, queued in the real one.

class SheetReader : public XmlHandler {
  public:
    SheetReader(Archive& archive, zip_int64_t index, std::string name)
        : part_(archive, index, std::move(name), *this) {
        formats_.emplace_back();
    }

    // The one pass over the part: the whole of it parsed and checked, the rows holding anything
    // counted, and those of the tables that may be the one asked for kept in the spool.
    bool Check(std::string& error);
    // The rows holding anything that the pass met in a table (0 for an XLSX sheet).
    std::int64_t counted(std::size_t table) const {
        return table < counted_.size() ? counted_[table] : 0;
    }
    // The next row of the spool, in the order parsed, and the table it is of; false at the end
    // (error empty) or on failure.
    bool NextRow(Row& row, std::int64_t& table, std::string& error);
    // The texts that runs marked shared point into; they stay as they are once the reader is
    // opened.
    virtual std::string_view sharedPool() const { return {}; }
    // The number formats cells point to (Run::format), the first the general one ("").
    const std::vector<std::string>& formats() const { return formats_; }
    static constexpr std::size_t kMaxFormats = 4096;

  protected:
    virtual void Reset() {
        counted_.clear();
        expanded_ = 0;
    }
    // Whether the rows of a table go to the spool: of a table that may be the one asked for.
    virtual bool Spooled(std::int64_t) const { return true; }
    const std::string& partName() const { return part_.name(); }

    void BeginRow(std::int64_t line, std::int64_t repeat);
    // The number format of the cells added from now on (an index of formats()).
    void SetCellFormat(std::uint16_t format) { cellFormat_ = format; }
    // The index of a format code in formats(), added when new (0, general, once the table is
    // full).
    std::uint16_t FormatIndex(std::string_view code);
    // A cell's value, `count` equal cells from column on (the caller has checked the bounds and
    // that the cells of a row come in the order of their columns).
    void AddCell(std::int64_t column, std::int64_t count, TableCell::Kind kind,
                 std::string_view text, std::int64_t total, bool lineBreak);
    // A cell whose text is sharedPool()'s, kept bytes from offset.
    void AddPooledCell(std::int64_t column, std::uint32_t offset, std::uint32_t kept,
                       std::int64_t total, bool lineBreak);
    // Ends the row: counted, and spooled, when it holds anything.
    void EndRow(std::int64_t table = 0);

  private:
    void Push(const Run& run);
    bool Fetch(std::size_t n, std::string& error);
    bool Spool(std::int64_t table, std::string& error);

    XmlPart part_;
    std::vector<std::string> formats_;
    std::uint16_t cellFormat_ = 0;
    Row row_;
    std::vector<std::int64_t> counted_;  // rows holding anything, per table
    std::int64_t expanded_ = 0;          // cells holding values, repeats spread out
    std::int64_t cells_ = 0;             // cells holding values, as written
    // The rows parsed, as they were: held in memory up to WorkbookRows::kSpoolInMemory bytes,
    // beyond it in a file; read back through a window of it.
    ScratchFile spool_{WorkbookRows::kSpoolInMemory};
    std::string encoded_;
    std::string window_;
    std::size_t windowAt_ = 0;
    std::int64_t readAt_ = 0;
};

// ---------------------------------------------------------------------------------------------
// A sheet chosen and checked: what each workbook kind's opener gives back.

struct OpenedSheet {
    std::vector<std::string> names;  // the workbook's sheets, in its order
    std::size_t index = 0;           // the one chosen
    std::int64_t rows = 0;           // its rows holding anything
    std::int64_t table = 0;          // the table its rows are spooled as
    std::unique_ptr<SheetReader> reader;
};

// The sheet asked for, by number or name; nullopt with error when the workbook lacks it.
std::optional<std::size_t> ChooseSheet(const std::vector<std::string>& names,
                                       const std::string& sheet, std::string& error);

}  // namespace workbook_detail
}  // namespace itpost
