/*
 * Finds one sheet of an XLSX archive and turns its cells into typed table cells. OpenXlsxSheet
 * goes from the content types to the workbook part, its relationships, the shared texts and the
 * styles, and hands the results to an XlsxSheet, which reads the sheet's own part. Each part is
 * parsed by a handler whose Start, End and Text calls keep flags for where the parser stands.
 * Shared texts are parsed and sealed before they are moved into the reader, because cells name
 * them only by index.
 */
#include "import/layouts/xlsx_sheet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "host/codepage.h"
#include "host/dates.h"

namespace itpost {
namespace workbook_detail {

namespace {

// The date of a serial day number in a workbook's date system; nullopt before its first day or
// after 9999-12-31. The fraction of a day is dropped.
std::optional<std::string> SerialDate(double serial, bool date1904) {
    // The range is checked on the double before the cast, so the int32 always holds the day. The
    // upper limit is only rough, a little past the year 9999; the exact end is checked below on
    // the civil year.
    const double day = std::floor(serial);
    if (day < (date1904 ? 0 : 1) || day > 3000000) return std::nullopt;
    const auto s = static_cast<std::int32_t>(day);
    std::int32_t host;
    // Days after the counted 29 February are one too high, hence two base days for the 1900
    // system. Serial 1 is 1899-12-31 + 1 = 1900-01-01, 59 is 1900-02-28, 60 is put on that same
    // day, and 61 is 1899-12-30 + 61 = 1900-03-01. In the 1904 system serial 0 is 1904-01-01
    // itself.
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
    // The letters are only noted during the scan and judged at its end, since whether m is a month
    // depends on an h or s that may come after it.
    bool d = false, y = false, m = false, h = false, s = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            // A quote or bracket that is never closed ends the scan; what was found before it
            // still counts.
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These three take the next character as a literal, a width or a fill, so that
            // character is skipped with them: in "0\d" the d is no day.
            ++i;
        } else if (EqualsIgnoringCase(code.substr(i, 5), "am/pm")) {
            // The loop's own ++i makes up the fifth character. Without this branch the m of AM/PM
            // would be noted as a month or minute.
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
    // "mmm" is a date and "mm:ss" is not; "m/d/yy h:mm" is one through its d and y, whatever its m
    // stands for. "[h]:mm" is none, because the bracketed part was skipped and the m then stands
    // alone only if no h or s is seen outside the brackets.
    return d || y || (m && !h && !s);
}

// Built-in number formats of a date (not a time of day only).
bool IsBuiltInDateFormat(std::int64_t id) {
    // Ids 18 to 21 are times of day and are left out. DateStyles asks here only for ids the
    // workbook gives no code of its own.
    return (id >= 14 && id <= 17) || id == 22;
}

// %XX decoded.
std::string ResolvePart(std::string_view baseDirectory, std::string_view target) {
    // Turns a relationship's target into the name of an archive entry. With base "xl/",
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", "/xl/styles.xml" becomes
    // "xl/styles.xml" and "../a.xml" becomes "a.xml". Decoding comes before the split, so an
    // encoded slash or dot acts like a plain one.
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both hex digits must be there; a percent sign without them stays as it is.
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
    // The comparison is <= so that the part after the last slash is taken too; after it, start is
    // size + 1 and the loop ends. An empty path gives one empty part, which is dropped.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            // A ".." with nothing left to go up from is ignored, so the result never starts above
            // the archive's root.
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

// The closing slash is kept so that a name can be appended directly: "xl/workbook.xml" gives
// "xl/", and a part at the root gives an empty string.
std::string DirectoryOf(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// ---------------------------------------------------------------------------------------------
// XLSX: the shared texts, held compactly.

// The shared texts in the order of their index. While they are few they are held in memory, a
// pool of their kept bytes and an entry each; past kSharedInMemory both go to scratch files, the
// entries at a fixed size so that text i is found by its place.
class SharedTexts {
  public:
    // Entries are written to and read from the scratch file as raw bytes, so the struct must stay
    // trivially copyable, without pointers or strings.
    struct Entry {
        std::uint64_t start = 0;  // in the pool, or in the file of texts
        std::uint32_t kept = 0;
        std::uint32_t total = 0;  // the whole length; the top bit marks a line break
    };
    static constexpr std::uint32_t kLineBreakBit = 0x80000000u;

    std::size_t count() const { return count_; }
    bool spilled() const { return texts_ != nullptr; }
    // The pool the entries point into while the texts are held in memory.
    std::string_view pool() const { return pool_; }

    // Takes the text for the next index. The limits are all checked before anything changes, and
    // each refusal fills error. total is the length of the whole text, of which kept may be only
    // the beginning.
    bool Add(std::string_view kept, std::int64_t total, bool lineBreak, std::string& error) {
        // From 2^31 on, a length would run into the bit that marks a line break.
        if (total >= kLineBreakBit) {
            error = "a shared text of the workbook is longer than 2 GiB; the workbook is refused";
            return false;
        }
        if (kept_ + static_cast<std::int64_t>(kept.size()) > WorkbookRows::kMaxSharedKept) {
            error = "the shared texts of the workbook hold more than " +
                    Grouped(WorkbookRows::kMaxSharedKept >> 20) + " MiB (each kept to " +
                    Grouped(TableRows::kValueKept) + " bytes); the workbook is refused as a bomb";
            return false;
        }
        if (static_cast<std::int64_t>(count_) >= WorkbookRows::kMaxSharedTexts) {
            error = "the workbook has more than " + Grouped(WorkbookRows::kMaxSharedTexts) +
                    " shared texts; it is refused as a bomb";
            return false;
        }
        kept_ += static_cast<std::int64_t>(kept.size());
        Entry e;
        e.kept = static_cast<std::uint32_t>(kept.size());
        // A text of 5 bytes with a line break is stored as 0x80000005; readers must mask the bit
        // off to get 5 back.
        e.total = static_cast<std::uint32_t>(total) | (lineBreak ? kLineBreakBit : 0);
        ++count_;
        if (spilled()) {
            // The start is the size before the append, so it has to be taken first; the same goes
            // for the pool below.
            e.start = static_cast<std::uint64_t>(texts_->size());
            return texts_->Append(kept.data(), kept.size(), error) &&
                   entries_->Append(&e, sizeof e, error);
        }
        e.start = pool_.size();
        pool_.append(kept);
        memory_.push_back(e);
        // The entries count towards the limit along with the bytes, so a great many short or empty
        // texts spill as well. The text that crosses the limit is already in the pool and goes out
        // with the others.
        if (static_cast<std::int64_t>(pool_.size() + memory_.size() * sizeof(Entry)) <=
            WorkbookRows::kSharedInMemory)
            return true;
        return Spill(error);
    }
    // Once the last text was added: what is buffered is written out.
    bool Seal(std::string& error) {
        return !spilled() || (texts_->Flush(error) && entries_->Flush(error));
    }

    // The index is not checked here: the caller compares it with count() first, as EndCell does.
    bool Get(std::size_t i, Entry& e, std::string& error) const {
        if (!spilled()) {
            e = memory_[i];
            return true;
        }
        // Entries lie one after another without gaps, so entry i starts at i * sizeof(Entry).
        return entries_->ReadAt(static_cast<std::int64_t>(i * sizeof(Entry)), &e, sizeof e, error);
    }
    // The kept bytes of a spilled text.
    bool Read(const Entry& e, std::string& out, std::string& error) const {
        // For spilled texts only, as texts_ is null before that; a text still in memory is reached
        // through pool().
        out.resize(e.kept);
        return texts_->ReadAt(static_cast<std::int64_t>(e.start), out.data(), e.kept, error);
    }

  private:
    // Moves pool and entries out whole, each to the start of its own file. Offsets into the pool
    // therefore hold unchanged as offsets into the file of texts, and entry i keeps its place, so
    // nothing has to be rewritten. From the first assignment on, spilled() is true.
    bool Spill(std::string& error) {
        texts_ = std::make_unique<ScratchFile>();
        entries_ = std::make_unique<ScratchFile>();
        if (!texts_->Append(pool_.data(), pool_.size(), error) ||
            !entries_->Append(memory_.data(), memory_.size() * sizeof(Entry), error))
            return false;
        // Swapping with an empty object gives the memory back; clear() would be free to keep the
        // capacity.
        std::string().swap(pool_);
        std::vector<Entry>().swap(memory_);
        return true;
    }

    std::string pool_;
    std::vector<Entry> memory_;
    std::unique_ptr<ScratchFile> texts_, entries_;
    std::size_t count_ = 0;
    std::int64_t kept_ = 0;
};

// Adds one text for each si element, an empty one included, because cells refer to a text by its
// position and a skipped item would shift all that follow. The t elements of a formatted text's
// runs are joined: runs "ab" and "c" give "abc". Phonetic guides (rPh) have t elements too, which
// are not part of the cell's text and are left out.
class SharedTextsHandler : public XmlHandler {
  public:
    explicit SharedTextsHandler(SharedTexts& texts) : texts_(texts) {}
    void Start(const XmlName& name, const XmlAttributes&) override {
        if (name.ns != Ns::kSheet) return;
        if (name.local == "si") {
            inItem_ = true;
            phonetic_ = 0;
            text_.clear();
            builder_.Begin(text_, true);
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
            // The test keeps the count from going below zero, which would stop the t elements
            // after it from being read.
            if (phonetic_ > 0) --phonetic_;
        } else if (name.local == "si" && inItem_) {
            inItem_ = false;
            builder_.End();
            std::string error;
            // Fail ends the item with the reason Add gave, such as a limit that was passed.
            if (!texts_.Add(text_, builder_.total(), builder_.lineBreak(), error))
                return Fail(error);
        }
    }
    void Text(std::string_view text) override {
        if (inText_) builder_.Append(text);
    }

  private:
    SharedTexts& texts_;
    std::string text_;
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
    void Start(const XmlName& name, const XmlAttributes& atts) override {
        if (name.local != "Override") return;
        const char* part = Attribute(atts, Ns::kNone, "PartName");
        const char* type = Attribute(atts, Ns::kNone, "ContentType");
        // The first fitting Override wins; once mainPart is set, later ones are passed over.
        if (part == nullptr || type == nullptr || !mainPart.empty()) return;
        const std::string_view t(type);
        // The XML workbooks' types end in ".main+xml", the binary one's in ".main".
        if (!EndsWith(t, ".main+xml") && !EndsWith(t, ".main")) return;
        // Other Office documents have main types ending the same way, so the type must also be a
        // spreadsheet's. The second prefix takes in macro-enabled and binary workbooks, whose
        // types do not contain "spreadsheetml".
        if (t.find("spreadsheetml") == std::string_view::npos &&
            t.rfind("application/vnd.ms-excel.", 0) != 0)
            return;
        // Part names start with a slash and archive entries do not; ResolvePart takes it off.
        mainPart = ResolvePart("", part);
        binary = t.find("binary") != std::string_view::npos;
    }
    void End(const XmlName&) override {}
};

// One link from a part to another. The target stays as written, relative to the directory of the
// workbook's part, until ResolvePart turns it into an entry name.
struct Relationship {
    std::string id, type, target;
    bool external = false;
};

class RelationshipsHandler : public XmlHandler {
  public:
    std::vector<Relationship> relationships;
    void Start(const XmlName& name, const XmlAttributes& atts) override {
        if (name.local != "Relationship") return;
        Relationship r;
        const char* id = Attribute(atts, Ns::kNone, "Id");
        const char* type = Attribute(atts, Ns::kNone, "Type");
        const char* target = Attribute(atts, Ns::kNone, "Target");
        const char* mode = Attribute(atts, Ns::kNone, "TargetMode");
        // A link without id or target leads nowhere and is dropped. One without a type is kept: it
        // can be found by id, but no suffix fits it.
        if (id == nullptr || target == nullptr) return;
        r.id = id;
        r.type = type != nullptr ? type : "";
        r.target = target;
        r.external = mode != nullptr && std::string_view(mode) == "External";
        relationships.push_back(std::move(r));
    }
    void End(const XmlName&) override {}
    // Returns external links too, so the caller tests for them. The pointer goes into the vector
    // and holds only while the handler lives and gets no further relationships.
    const Relationship* ById(std::string_view id) const {
        for (const Relationship& r : relationships)
            if (r.id == id) return &r;
        return nullptr;
    }
    // Only the end of the type is compared, since the transitional and strict forms of the format
    // use different URIs with the same last part. The first match that is not external is
    // returned.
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
    void Start(const XmlName& name, const XmlAttributes& atts) override {
        if (name.ns != Ns::kSheet) return;
        if (name.local == "workbookPr") {
            const char* v = Attribute(atts, Ns::kNone, "date1904");
            // Only "1" and "true" choose the 1904 system; without the attribute the dates count
            // from 1900.
            date1904 =
                v != nullptr && (std::string_view(v) == "1" || std::string_view(v) == "true");
        } else if (name.local == "sheet") {
            const char* sheetName = Attribute(atts, Ns::kNone, "name");
            const char* id = Attribute(atts, Ns::kDocRel, "id");
            // A sheet lacking its name or id is still listed, so that the positions here match
            // those in the list of names OpenXlsxSheet chooses from.
            sheets.push_back({sheetName != nullptr ? sheetName : "", id != nullptr ? id : ""});
        }
    }
    void End(const XmlName&) override {}
};

// Collects the format id of each cell style and the codes the workbook defines. The two are joined
// only in DateStyles and FormatCodes, after the parse, so it does not matter which list comes
// first. Depth is tracked because xf and numFmt elements also occur elsewhere in the styles, under
// cellStyleXfs or dxfs for instance, and an xf counted from there would shift every style index.
class StylesHandler : public XmlHandler {
  public:
    void Start(const XmlName& name, const XmlAttributes& atts) override {
        // Elements of every namespace are counted, before the namespace is tested, because End
        // counts each of them down again. The root is at depth 1, so the two lists are at 2 and
        // their entries at 3.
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
            if (n && code != nullptr) {
                // Whether the code shows a date is worked out once per format here, not per style
                // or per cell.
                custom_[*n] = IsDateFormatCode(code);
                codes_[*n] = code;
            }
        } else if (name.local == "xf" && inCellXfs_ > 0 && depth_ == inCellXfs_ + 1) {
            const char* id = Attribute(atts, Ns::kNone, "numFmtId");
            const auto n = id != nullptr ? Digits(id, 1 << 30) : std::nullopt;
            // A style without a readable id counts as format 0, the general one. It must still
            // take its place, as cells name styles by position.
            formats_.push_back(n ? *n : 0);
        }
    }
    void End(const XmlName& name) override {
        if (name.ns == Ns::kSheet && name.local == "numFmts" && depth_ == inFormats_)
            inFormats_ = 0;
        if (name.ns == Ns::kSheet && name.local == "cellXfs" && depth_ == inCellXfs_)
            inCellXfs_ = 0;
        // Lowered last: the tests above need the depth of the element that is closing.
        --depth_;
    }
    // Per cell style (xf index): does its number format show a date?
    std::vector<bool> DateStyles() const {
        std::vector<bool> dates;
        dates.reserve(formats_.size());
        for (std::int64_t id : formats_) {
            const auto it = custom_.find(id);
            // A code the workbook gives for an id goes before the built-in meaning of that number.
            dates.push_back(it != custom_.end() ? it->second : IsBuiltInDateFormat(id));
        }
        return dates;
    }

    // Per cell style: the code of its number format ("" for the general one), that a
    // workbook of the rejected rows can give its cells the same.
    std::vector<std::string> FormatCodes() const {
        std::vector<std::string> codes;
        codes.reserve(formats_.size());
        for (std::int64_t id : formats_) {
            const auto it = codes_.find(id);
            codes.emplace_back(it != codes_.end() ? it->second : BuiltInFormatCode(id));
        }
        return codes;
    }

  private:
    // The formats every spreadsheet knows by number without writing their codes.
    static std::string_view BuiltInFormatCode(std::int64_t id) {
        // An id not listed, 0 among them, gives an empty code and so counts as the general format
        // in the rejected rows' workbook.
        switch (id) {
            case 1:
                return "0";
            case 2:
                return "0.00";
            case 3:
                return "#,##0";
            case 4:
                return "#,##0.00";
            case 9:
                return "0%";
            case 10:
                return "0.00%";
            case 11:
                return "0.00E+00";
            case 14:
                return "mm-dd-yy";
            case 15:
                return "d-mmm-yy";
            case 16:
                return "d-mmm";
            case 17:
                return "mmm-yy";
            case 22:
                return "m/d/yy h:mm";
            case 37:
                return "#,##0 ;(#,##0)";
            case 38:
                return "#,##0 ;[Red](#,##0)";
            case 39:
                return "#,##0.00;(#,##0.00)";
            case 40:
                return "#,##0.00;[Red](#,##0.00)";
            case 49:
                return "@";
            default:
                return {};
        }
    }

    int depth_ = 0;
    int inFormats_ = 0;
    int inCellXfs_ = 0;
    std::map<std::int64_t, bool> custom_;
    std::map<std::int64_t, std::string> codes_;
    std::vector<std::int64_t> formats_;
};

// Reads the rows of one sheet as a chain of nested states: sheetData, row, cell, then value,
// formula or inline text. StartCell settles place, type and style, Text collects the characters,
// and EndCell decides the kind once all of the cell's children were seen. Rows and cells must come
// in rising order; damage in their places ends the read with Fail rather than a guess.
class XlsxSheet : public SheetReader {
  public:
    XlsxSheet(Archive& archive, zip_int64_t index, std::string name, SharedTexts shared,
              std::vector<bool> dateStyles, const std::vector<std::string>& formatCodes,
              bool date1904)
        : SheetReader(archive, index, std::move(name)),
          shared_(std::move(shared)),
          dateStyles_(std::move(dateStyles)),
          date1904_(date1904) {
        // One entry per style, in the order of the styles, so a cell's s attribute indexes
        // styleFormats_ and dateStyles_ alike.
        styleFormats_.reserve(formatCodes.size());
        for (const std::string& code : formatCodes) styleFormats_.push_back(FormatIndex(code));
    }

    // Cells added by AddPooledCell hold offsets into this pool. It does not change while rows are
    // read, since shared_ is const; once the texts were spilled it is empty and no such cells are
    // made.
    std::string_view sharedPool() const override { return shared_.pool(); }

  protected:
    // Back to the state before the first element, so that the part can be read again from its
    // start. A lastRow_ left over would make the first row look out of order. The column counters
    // need no reset here, as StartRow sets them for each row.
    void Reset() override {
        SheetReader::Reset();
        inData_ = inRow_ = inCell_ = inValue_ = inInline_ = inText_ = false;
        phonetic_ = 0;
        lastRow_ = 0;
    }

    void Start(const XmlName& name, const XmlAttributes& atts) override {
        if (name.ns != Ns::kSheet) return;
        const std::string_view l = name.local;
        // Each level returns until its own element opens, so a row outside sheetData or a c
        // outside a row is ignored.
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
            // Set when the element opens, so an empty <v></v> counts as a value that is there;
            // EndCell tells the two cases apart.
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
        // Appended, not assigned: an inline text may consist of several runs, each with its own t.
        if (inValue_) value_.Append(text);
        if (inText_) inline_.Append(text);
    }

  private:
    // The row number is optional; without it the row follows the one before, so after row 3 comes
    // 4. Gaps are allowed, but a number that repeats or goes back is refused.
    void StartRow(const XmlAttributes& atts) {
        const char* r = Attribute(atts, Ns::kNone, "r");
        std::int64_t line = lastRow_ + 1;
        if (r != nullptr) {
            const auto n = Digits(r, std::int64_t{1} << 40);
            if (!n || *n == 0)
                return Fail("the part " + Quoted(partName()) + " of the workbook has a row " +
                            Quoted(r) + " that is not a row number");
            line = *n;
        }
        if (line > WorkbookRows::kMaxXlsxRows)
            return Fail("the sheet has a row beyond its last possible row, " +
                        Grouped(WorkbookRows::kMaxXlsxRows));
        if (line <= lastRow_)
            return Fail("the rows of the sheet are out of order: row " + std::to_string(line) +
                        " comes after row " + std::to_string(lastRow_));
        lastRow_ = line;
        inRow_ = true;
        nextColumn_ = 0;
        // -1 lies before column 0, so the row's first cell passes the order checks wherever it
        // stands.
        lastColumn_ = -1;
        BeginRow(line, 1);
    }

    void StartCell(const XmlAttributes& atts) {
        inCell_ = true;
        hasValue_ = hasFormula_ = hasInline_ = false;
        const char* r = Attribute(atts, Ns::kNone, "r");
        // A cell without a reference takes the column after the cell before it.
        std::int64_t column = nextColumn_;
        if (r != nullptr) {
            const std::string_view ref(r);
            std::size_t i = 0;
            column = 0;
            while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
                // Letters are digits of base 26 that run from 1 to 26. For "AB12", A gives 1 and B
                // gives 1 * 26 + 2 = 28, which becomes column 27 counted from 0. The cap keeps a
                // long run of letters from overflowing; such a column is still far too large and
                // is refused below.
                column = std::min<std::int64_t>(
                    column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1),
                    std::int64_t{1} << 40);
                ++i;
            }
            // At least one digit must follow the letters, and nothing else: "A", "12" and "A1B"
            // are all refused.
            bool digits = i < ref.size();
            for (std::size_t j = i; j < ref.size(); ++j)
                if (ref[j] < '0' || ref[j] > '9') digits = false;
            if (i == 0 || !digits)
                return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell " +
                            Quoted(ref) + " whose reference is not a column and a row");
            --column;
            // A reference names its row as well: one of another row, of row 0 or past the
            // format's last row is damage, and so are two cells for one place or cells out of
            // order, where any choice between them would be a guess.
            const auto row = Digits(ref.substr(i), std::int64_t{1} << 40);
            if (!row || *row == 0 || *row > WorkbookRows::kMaxXlsxRows)
                return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell " +
                            Quoted(ref) + " whose row is not one of the sheet's, 1 to " +
                            Grouped(WorkbookRows::kMaxXlsxRows));
            if (*row != lastRow_)
                return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell " +
                            Quoted(ref) + " of another row");
            if (column == lastColumn_)
                return Fail("row " + std::to_string(lastRow_) + " of the sheet has two cells " +
                            Quoted(ref));
            if (column < lastColumn_)
                return Fail("the cells of row " + std::to_string(lastRow_) +
                            " of the sheet are out of order: " + Quoted(ref) + " comes after " +
                            Quoted(ColumnLetters(lastColumn_) + std::to_string(lastRow_)));
        }
        // Outside the block above, so that it also holds for cells placed by counting on from the
        // last one.
        if (column >= WorkbookRows::kMaxColumns)
            return Fail("row " + std::to_string(lastRow_) + " of the sheet has a cell in column " +
                        Grouped(column + 1) + " (" + ColumnLetters(column) +
                        "), beyond the last column, " + Grouped(WorkbookRows::kMaxColumns));
        column_ = column;
        lastColumn_ = column;
        nextColumn_ = column + 1;
        const char* t = Attribute(atts, Ns::kNone, "t");
        type_ = t != nullptr ? t : "";
        const char* s = Attribute(atts, Ns::kNone, "s");
        const auto style = s != nullptr ? Digits(s, 1 << 30) : std::nullopt;
        // A style that is missing, unreadable or out of range is no error: the cell counts as
        // having no date style and takes format 0.
        dateStyle_ = style && static_cast<std::size_t>(*style) < dateStyles_.size() &&
                     dateStyles_[static_cast<std::size_t>(*style)];
        SetCellFormat(style && static_cast<std::size_t>(*style) < styleFormats_.size()
                          ? styleFormats_[static_cast<std::size_t>(*style)]
                          : 0);
        // Both buffers are emptied for each cell, or a cell without a value would show the text of
        // the one before.
        valueText_.clear();
        inlineText_.clear();
        value_.Begin(valueText_, true);
        inline_.Begin(inlineText_, true);
    }

    // Settles the cell's kind and adds at most one cell. The cases go from formulas without a
    // result, through inline texts and cells with no value, to the type attribute; a value that
    // does not fit its type is mostly kept as text instead of being dropped.
    void EndCell() {
        value_.End();
        inline_.End();
        const std::string_view v = valueText_;
        const auto add = [&](TableCell::Kind kind, std::string_view text, std::int64_t total,
                             bool lineBreak) {
            // Empty texts and errors are treated as if the cell were not there. A formula without
            // a result also has length 0 but is added, so that it can be told from an empty cell.
            if (total == 0 && (kind == TableCell::kText || kind == TableCell::kError)) return;
            AddCell(column_, 1, kind, text, total, lineBreak);
        };
        const auto valueAs = [&](TableCell::Kind kind) {
            add(kind, v, value_.total(), value_.lineBreak());
        };
        // A formula saved with an empty value (<v></v>, as scripts write one) was never
        // calculated: its result is not known, as when <v> is missing. An empty text result
        // (t="str") is a result.
        if (hasFormula_ && Trimmed(v).empty() && type_ != "str" &&
            !(type_ == "inlineStr" && hasInline_)) {
            add(TableCell::kNoValue, {}, 0, false);
            return;
        }
        if (type_ == "inlineStr") {
            if (hasInline_)
                add(TableCell::kText, inlineText_, inline_.total(), inline_.lineBreak());
            else if (hasValue_)
                valueAs(TableCell::kText);
            else if (hasFormula_)
                add(TableCell::kNoValue, {}, 0, false);
            return;
        }
        // A cell that has only a style ends here and adds nothing. A formula gets this far without
        // a value only with the type "str"; its result is missing, not empty.
        if (!hasValue_) {
            if (hasFormula_) add(TableCell::kNoValue, {}, 0, false);
            return;
        }
        if (type_ == "s") {
            const auto index = Digits(v, std::int64_t{1} << 40);
            // This is the bounds check that SharedTexts::Get relies on. With 10 shared texts,
            // index 9 is the last one accepted.
            if (!index || static_cast<std::size_t>(*index) >= shared_.count())
                return Fail("cell " + ColumnLetters(column_) + std::to_string(lastRow_) +
                            " of the sheet refers to shared text " + Quoted(Trimmed(v)) +
                            ", which the workbook does not have (it has " +
                            Grouped(static_cast<std::int64_t>(shared_.count())) + ")");
            SharedTexts::Entry e;
            std::string error;
            if (!shared_.Get(static_cast<std::size_t>(*index), e, error)) return Fail(error);
            const std::int64_t total = e.total & ~SharedTexts::kLineBreakBit;
            const bool lineBreak = (e.total & SharedTexts::kLineBreakBit) != 0;
            // An empty shared text adds no cell, as with an empty text written in the cell itself.
            if (total == 0) return;
            if (!shared_.spilled()) {
                // The cell holds only the offset and length in the pool, so a text used by many
                // cells is not copied for each.
                AddPooledCell(column_, static_cast<std::uint32_t>(e.start), e.kept, total,
                              lineBreak);
            } else {
                // A row holds its own copy of a text that is not in memory.
                if (!shared_.Read(e, sharedText_, error)) return Fail(error);
                AddCell(column_, 1, TableCell::kText, sharedText_, total, lineBreak);
            }
        } else if (type_ == "b") {
            const std::string_view b = Trimmed(v);
            // Both spellings become one fixed text, with its length given by hand.
            // XlsxRejects::Write compares with exactly "TRUE", so the two must stay in step.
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
            // The date part is "YYYY-MM-DD", hence the length 10; a value without one stays as its
            // text.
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
                // With a date style 45000.5 becomes 2023-03-15, its half day dropped. Where
                // SerialDate has no date, as for 0.5 in the 1900 system, the value stays a number.
                if (const auto date = SerialDate(*number, date1904_))
                    add(TableCell::kDate, *date, 10, false);
                else
                    add(TableCell::kNumber, n, static_cast<std::int64_t>(n.size()), false);
            } else {
                // The digits are kept as the sheet wrote them; the parsed double only proves that
                // they are a number, so nothing is lost by converting it back.
                add(TableCell::kNumber, n, static_cast<std::int64_t>(n.size()), false);
            }
        } else {
            // A type not known here keeps its value as text.
            valueAs(TableCell::kText);
        }
    }

    const SharedTexts shared_;
    std::string sharedText_;
    std::vector<bool> dateStyles_;
    std::vector<std::uint16_t> styleFormats_;  // per cell style, its format in formats()
    bool date1904_;
    bool inData_ = false, inRow_ = false, inCell_ = false, inValue_ = false, inInline_ = false,
         inText_ = false;
    int phonetic_ = 0;
    std::int64_t lastRow_ = 0;
    std::int64_t nextColumn_ = 0;
    std::int64_t lastColumn_ = -1;  // of the row's cell before
    std::int64_t column_ = 0;
    std::string type_;
    bool dateStyle_ = false;
    bool hasValue_ = false, hasFormula_ = false, hasInline_ = false;
    std::string valueText_, inlineText_;
    TextBuilder value_, inline_;
};

}  // namespace

// Fills out in steps: names first, then index, and rows and reader only at the end. On false,
// error says why, and out may already hold the names. With namesOnly the sheet must still be one
// that ChooseSheet finds.
bool OpenXlsxSheet(Archive& archive, const std::string& sheet, OpenedSheet& out, std::string& error,
                   bool namesOnly) {
    ContentTypesHandler types;
    if (archive.Has("[Content_Types].xml") &&
        !ParsePart(archive, "[Content_Types].xml", types, error))
        return false;
    // Without a content type for the workbook, its usual place is tried.
    const std::string main = types.mainPart.empty() ? "xl/workbook.xml" : types.mainPart;
    // Tested before the part is parsed, as a binary workbook's part is not XML.
    if (types.binary || EndsWith(main, ".bin")) {
        error = "the workbook is a binary one (XLSB), which is not read; save it as XLSX";
        return false;
    }
    if (!archive.Has(main)) {
        // The main part is missing, so the other entries are used only to say what the file
        // probably is.
        if (archive.Has("mimetype") || archive.Has("content.xml"))
            error = "the file is an OpenDocument file (ODS), not an XLSX workbook";
        else if (!archive.Has("[Content_Types].xml"))
            error =
                "the file is a ZIP archive but not an XLSX workbook (it has no "
                "[Content_Types].xml and no xl/workbook.xml)";
        else
            error = MissingPart(main, "lists the sheets");
        return false;
    }
    WorkbookHandler book;
    if (!ParsePart(archive, main, book, error)) return false;
    const std::string directory = DirectoryOf(main);
    // The relationships of a part lie in a _rels directory beside it: "xl/workbook.xml" has
    // "xl/_rels/workbook.xml.rels".
    const std::string relsName = directory + "_rels/" + main.substr(directory.size()) + ".rels";
    if (!archive.Has(relsName)) {
        error = MissingPart(relsName, "names the parts of the sheets");
        return false;
    }
    RelationshipsHandler rels;
    if (!ParsePart(archive, relsName, rels, error)) return false;

    for (const auto& s : book.sheets) out.names.push_back(s.name);
    const auto chosen = ChooseSheet(out.names, sheet, error);
    if (!chosen) return false;
    out.index = *chosen;
    // Stops before the sheet's part, the shared texts and the styles are read; the reader stays
    // unset.
    if (namesOnly) return true;
    const std::string& sheetName = out.names[*chosen];
    // The chosen position counts for book.sheets as well, because the names were copied from it in
    // order.
    const Relationship* rel = rels.ById(book.sheets[*chosen].relationship);
    if (rel == nullptr || rel->external) {
        error = "the workbook does not say which part holds its sheet " + Quoted(sheetName);
        return false;
    }
    // Chart and dialog sheets are listed among the sheets too; only the type of the link tells
    // them from a worksheet.
    if (!EndsWith(rel->type, "/worksheet")) {
        error =
            "the sheet " + Quoted(sheetName) + " is a chart or dialog sheet, which holds no cells";
        return false;
    }
    const std::string sheetPart = ResolvePart(directory, rel->target);
    if (!archive.Has(sheetPart)) {
        error = "the workbook lacks the part " + Quoted(sheetPart) + " of its sheet " +
                Quoted(sheetName);
        return false;
    }

    // Stays empty when the workbook links to no shared texts; a cell that refers to one is then
    // refused in EndCell.
    SharedTexts shared;
    if (const Relationship* r = rels.ByType("/sharedStrings")) {
        const std::string name = ResolvePart(directory, r->target);
        if (!archive.Has(name)) {
            error = MissingPart(name, "holds its shared texts");
            return false;
        }
        SharedTextsHandler handler(shared);
        // Seal comes after the last text and before the move into the reader, so that spilled
        // texts are fully written when cells ask for them.
        if (!ParsePart(archive, name, handler, error) || !shared.Seal(error)) return false;
    }
    StylesHandler styles;
    if (const Relationship* r = rels.ByType("/styles")) {
        const std::string name = ResolvePart(directory, r->target);
        // Unlike the shared texts, a missing styles part is no error: it holds no values, and
        // without it cells have no date style, so dates come out as numbers.
        if (archive.Has(name) && !ParsePart(archive, name, styles, error)) return false;
    }
    auto reader =
        std::make_unique<XlsxSheet>(archive, archive.Find(sheetPart), sheetPart, std::move(shared),
                                    styles.DateStyles(), styles.FormatCodes(), book.date1904);
    // The row count below is taken only after Check has succeeded, and the reader is handed over
    // last, so out never holds one that failed.
    if (!reader->Check(error)) return false;
    out.rows = reader->counted(0);
    out.reader = std::move(reader);
    return true;
}

}  // namespace workbook_detail
}  // namespace itpost
