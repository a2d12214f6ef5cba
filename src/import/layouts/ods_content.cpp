#include "import/layouts/ods_content.h"

#include <algorithm>
#include <cstring>

#include "host/codepage.h"
#include "import/layouts/value_forms.h"

namespace itpost {
namespace workbook_detail {

namespace {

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

class OdsContent : public SheetReader {
  public:
    OdsContent(Archive& archive, zip_int64_t index, std::string name)
        : SheetReader(archive, index, std::move(name)) {}

    // Every table is read and checked; the rows of those that may be the sheet asked for are
    // spooled: the first, a table by its number, the first of a name and the first of a name
    // equal ignoring ASCII case (which one is asked for is known only when all are named).
    void SetAsked(std::string sheet) {
        asked_ = std::move(sheet);
        const auto number = asked_.find_first_not_of("0123456789") == std::string::npos
                                ? Digits(asked_, 1 << 30)
                                : std::nullopt;
        askedIndex_ = asked_.empty() ? 0 : number ? *number - 1 : -1;
    }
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
        exactSeen_ = likeSeen_ = false;
        spooled_ = -1;
    }

    void Start(const XmlName& name, const XmlAttributes& atts) override {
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
                spooled_ = -1;
                if (table_ == askedIndex_) spooled_ = table_;
                if (!asked_.empty() && !exactSeen_ && names_.back() == asked_) {
                    exactSeen_ = true;
                    spooled_ = table_;
                }
                if (!asked_.empty() && !likeSeen_ && EqualsIgnoringCase(names_.back(), asked_)) {
                    likeSeen_ = true;
                    spooled_ = table_;
                }
                nextLine_ = 1;
            }
        } else if (rowDepth_ < 0 && name.is(Ns::kTable, "table-row")) {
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
        }
    }

    void Text(std::string_view text) override {
        if (paragraphDepth_ >= 0 && ignoreDepth_ < 0) text_.Append(text);
    }

  private:
    bool Spooled(std::int64_t table) const override { return spooled_ == table; }

    void CellContent(const XmlName& name, const XmlAttributes& atts) {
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

    void StartCell(const XmlAttributes& atts) {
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
        hasValue_ = get(Ns::kOffice, "value", value_);
        get(Ns::kOffice, "date-value", dateValue_);
        get(Ns::kOffice, "boolean-value", booleanValue_);
        get(Ns::kOffice, "currency", currency_);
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

    // The format code, as a workbook writes one, of what a number cell shows: a percentage
    // with its places, an amount with its currency sign.
    std::string ShownFormat() const {
        const std::string_view shown = Trimmed(cellText_);
        const std::size_t mark = shown.find_last_of(".,");
        if (valueType_ == "percentage")
            return mark != std::string_view::npos && shown.find('%') > mark ? "0.00%" : "0%";
        if (valueType_ != "currency") return {};
        std::string sign;
        if (const std::size_t n = valueforms::CurrencyAtStart(shown))
            sign = shown.substr(0, n);
        else if (const std::size_t e = valueforms::CurrencyAtEnd(shown))
            sign = shown.substr(shown.size() - e);
        else
            sign = Trimmed(currency_);
        return sign.empty() ? "#,##0.00" : "[$" + sign + "]#,##0.00";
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
        SetCellFormat(0);
        if (calcType_ == "error") {
            shown(TableCell::kError);
        } else if (hasFormula_ && !hasValue_ &&
                   (valueType_ == "float" || valueType_ == "percentage" ||
                    valueType_ == "currency")) {
            kind = TableCell::kNoValue;  // a formula whose result was never saved
        } else if (valueType_ == "float" || valueType_ == "percentage" ||
                   valueType_ == "currency") {
            // The value is what the cell holds, whatever it shows: a number cell without one
            // is damaged, and neither its shown text nor an empty value may stand for it.
            const std::string_view v = Trimmed(value_);
            if (!Number(v))
                return Fail(
                    "row " + Grouped(nextLine_) + " of sheet " + Quoted(names_.back()) +
                    " has a number cell in column " + ColumnLetters(column) +
                    (hasValue_
                         ? " whose value " +
                               Quoted(value_.substr(
                                   0, WholeUtf8Length(std::string_view(value_).substr(0, 80)))) +
                               " is no number"
                         : " without its value") +
                    "; the workbook is damaged");
            as(TableCell::kNumber, v);
            SetCellFormat(FormatIndex(ShownFormat()));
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
    std::string asked_;
    std::int64_t askedIndex_ = 0;
    bool exactSeen_ = false, likeSeen_ = false;
    std::int64_t spooled_ = -1;  // the table being read, when its rows are spooled
    bool spreadsheet_ = false;
    int depth_ = 0;
    std::int64_t table_ = -1;
    int tableDepth_ = -1, rowDepth_ = -1, cellDepth_ = -1, paragraphDepth_ = -1, ignoreDepth_ = -1;
    std::int64_t nextLine_ = 1;
    std::int64_t rowRepeat_ = 1;
    std::int64_t column_ = 0;
    std::int64_t cellRepeat_ = 1;
    int paragraphs_ = 0;
    std::string valueType_, calcType_, value_, dateValue_, booleanValue_, currency_;
    bool hasFormula_ = false, hasValue_ = false;
    std::string stringValue_;
    bool hasStringValue_ = false;
    std::int64_t stringTotal_ = 0;
    bool stringLineBreak_ = false;
    std::string cellText_;
    TextBuilder text_;
};

}  // namespace

bool OpenOdsSheet(Archive& archive, const std::string& sheet, OpenedSheet& out,
                  std::string& error) {
    if (archive.Has("mimetype")) {
        std::string mimetype;
        if (!ReadSmallPart(archive, "mimetype", 256, mimetype, error)) return false;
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
            return false;
        }
    } else if (archive.Has("[Content_Types].xml") && !archive.Has("content.xml")) {
        error = "the file is an XLSX workbook, not an OpenDocument spreadsheet (ODS)";
        return false;
    }
    if (!archive.Has("content.xml")) {
        error = MissingPart("content.xml", "holds the sheets");
        return false;
    }
    auto content =
        std::make_unique<OdsContent>(archive, archive.Find("content.xml"), "content.xml");
    content->SetAsked(sheet);
    if (!content->Check(error)) {
        std::string manifest, ignored;
        if (archive.Has("META-INF/manifest.xml") &&
            ReadSmallPart(archive, "META-INF/manifest.xml", 1 << 20, manifest, ignored) &&
            manifest.find("encryption-data") != std::string::npos)
            error = "the workbook is password-protected; save it without a password";
        return false;
    }
    if (!content->spreadsheet()) {
        error = "the file is an OpenDocument document but not a spreadsheet";
        return false;
    }
    out.names = content->names();
    const auto chosen = ChooseSheet(out.names, sheet, error);
    if (!chosen) return false;
    out.index = *chosen;
    out.rows = content->counted(*chosen);
    out.table = static_cast<std::int64_t>(*chosen);
    out.reader = std::move(content);
    return true;
}

}  // namespace workbook_detail
}  // namespace itpost
