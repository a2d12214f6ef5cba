// The table layouts in the import reader (CSV, DIF, XLSX and ODS): the field table from the
// header row (and the field description file, when one is given), the record step, each text
// converted from the file's encoding into the company's code page, values read as written, and
// the rejected entries file: NAME.CSV (the header row, then every rejected record byte for byte,
// lines ended by CR LF), NAME.DIF (the header items and the header tuple, then every rejected
// tuple byte for byte) or, for a workbook, NAME.xlsx (xlsx_rejects.h).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/dates.h"
#include "import/item_fields.h"
#include "import/layouts/column_map.h"
#include "import/layouts/csv_records.h"
#include "import/layouts/dif_records.h"
#include "import/layouts/value_forms.h"
#include "import/layouts/workbook.h"
#include "import/layouts/xlsx_rejects.h"
#include "import/number_text.h"
#include "import/reader.h"

namespace itpost {

using namespace importtext;

namespace {

constexpr std::string_view kOpenLabel = "OpenImport";
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The most of the extra values an error names, and of a value a message quotes.
constexpr std::size_t kExtraShown = 60;
constexpr std::size_t kValueShown = 20;
// The most of a rejected record gathered for one write.
constexpr std::size_t kGatherMax = std::size_t{1} << 20;

// A number cell's value as a double; false when its text is none.
bool NumberOfCell(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// The shortest decimal that reads back as the same double, without an exponent: 1234, 12.5,
// 0.001.
std::string ShortestDecimal(double value) {
    std::array<char, 400> buffer;
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed);
    if (r.ec != std::errc()) return {};
    return std::string(buffer.data(), r.ptr);
}

// A spreadsheet's number as the decimal the user typed: binary floating point holds 19.99 as
// 19.989999999999998..., which some programs write out to 21 digits; fifteen significant digits
// (all a double keeps for certain) give back 19.99. With an exponent where one is needed; the
// value readers apply it.
std::string TypedDecimal(double value) {
    std::array<char, 64> buffer;
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::general, 15);
    if (r.ec != std::errc()) return {};
    return std::string(buffer.data(), r.ptr);
}

// The source's own cell as the rejected rows keep it.
XlsxRejects::Cell RejectCell(const TableCell& cell, std::string text) {
    return XlsxRejects::Cell{cell.kind, std::move(text), std::string(cell.format)};
}

}  // namespace

bool ImportReader::OpenTableRows(std::string_view importFileName, Status& status) {
    status = st::kOk;
    codePage_ = host_.codePage();
    switch (layout_) {
        case kLayoutCSV: {
            auto rows = std::make_unique<CsvRecords>(importFile_, csvOptions_.delimiter,
                                                     csvOptions_.encoding);
            csv_ = rows.get();
            table_ = std::move(rows);
            return true;
        }
        case kLayoutDIF: {
            auto rows = std::make_unique<DifRecords>(importFile_, csvOptions_.encoding);
            dif_ = rows.get();
            table_ = std::move(rows);
            return true;
        }
        default:
            break;
    }
    std::string why;
    auto book =
        WorkbookRows::Open(layout_ == kLayoutXLSX ? WorkbookKind::kXlsx : WorkbookKind::kOds,
                           std::string(importFileName), csvOptions_.sheet, status, why);
    if (!book) {
        if (status == st::kOk) status = kRefusedRequest;
        ShowRefusal(importFileName, why);
        return false;
    }
    book_ = book.get();
    table_ = std::move(book);
    return true;
}

std::string ImportReader::CellText(const TableCell& cell) const {
    switch (cell.kind) {
        case TableCell::kEmpty:
        case TableCell::kNoValue:
            return {};
        case TableCell::kText:
            return ToUtf8(table_ ? table_->encoding() : Charset::kUtf8, cell.text);
        default:
            return std::string(cell.text);
    }
}

std::string ImportReader::FieldTextOfCell(const TableCell& cell) const {
    if (cell.kind == TableCell::kNumber) {
        double value = 0;
        if (NumberOfCell(cell.text, value)) return ShortestDecimal(value);
        return std::string(cell.text);
    }
    if (cell.kind == TableCell::kDate && patternGiven_) {
        if (const auto date = ParseIsoDate(cell.text))
            return FormatSheetDate(HostDate(*date), datePattern_.view());
    }
    return std::string(cell.text);
}

std::string ImportReader::ColumnName(std::size_t index) const {
    if (index < columnNames_.size()) {
        if (!columnNames_[index].empty()) return columnNames_[index];
        return "(column " + std::to_string(index + 1) + ")";
    }
    if (index < fields_.size()) return fields_[index].given.str();
    return {};
}

void ImportReader::Report(std::uint16_t message, std::string p2, std::string p3) {
    report_.message = message;
    report_.column = ColumnName(csvIndex_);
    // An error keeps a few dozen characters of its parameters: a long value is shown by its
    // start, cut where a character begins, so the column's name and the message's end survive.
    if (p2.size() > kValueShown) {
        p2.resize(kValueShown);
        p2.resize(WholeUtf8Length(p2));
        p2 += "...";
    }
    report_.p2 = std::move(p2);
    report_.p3 = std::move(p3);
}

std::string ImportReader::CsvValueText() const {
    if (!table_) return {};
    return CellText(table_->cell(csvIndex_));
}

bool ImportReader::RecordUnclosed() const {
    return (csv_ && csv_->unclosed()) || (dif_ && dif_->unreadable());
}

bool ImportReader::RecordCutShort() const {
    return csv_ && csv_->endsWithoutLineEnd() && !csv_->unclosed() && csv_->size() < fields_.size();
}

int ImportReader::UnreadableMessage() const {
    return dif_ ? importmsg::kRowUnreadable : importmsg::kCsvUnclosedQuote;
}

std::string ImportReader::UnreadableReason() const {
    return dif_ ? dif_->reason() : std::string();
}

std::string ImportReader::ExtraValues() const {
    if (!table_) return {};
    std::string joined;
    bool any = false;
    for (std::size_t i = fields_.size(); i < table_->size(); ++i) {
        const TableCell cell = table_->cell(i);
        if (cell.kind == TableCell::kEmpty) continue;
        any = true;
        if (joined.size() >= kExtraShown) {
            joined += ", ...";
            break;
        }
        if (!joined.empty()) joined += ", ";
        joined += CellText(cell);
    }
    if (csv_ && csv_->overflow() && !any) return "...";
    return joined;
}

void ImportReader::BuildCsvTable(std::string_view importFileName,
                                 std::string_view descriptionFileName, std::int16_t& fieldCount,
                                 Status& status) {
    status = st::kOk;
    fieldCount = 0;
    MessageParams params{};
    auto refuse = [&](int message) {
        host_.showMessage(message, importmsg::kGroup, params, kOpenLabel);
        status = kRefusedRequest;
    };

    if (csvOptions_.header) {
        // The first record that holds anything names the columns; with --header-row, the first
        // at or after that row (the rows above it are a title, notes, no entries).
        const std::int32_t headerRow = csvOptions_.headerRow;
        do {
            table_->Next(status);
        } while (status == st::kOk && (table_->blank() || table_->line() < headerRow) &&
                 !RecordUnclosed());
        if (status == st::kNotFound && headerRow > 1) {
            host_.setTextParameter(importFileName, 1, params);
            host_.setNumberParameter(headerRow, 2, params);
            return refuse(importmsg::kNoHeaderRow);
        }
        // A header whose quote never closes names no columns that could be trusted.
        if (status == st::kNotFound || (status == st::kOk && RecordUnclosed())) {
            host_.setTextParameter(importFileName, 1, params);
            return refuse(importmsg::kCsvNoHeader);
        }
        if (status != st::kOk) return ShowTableError(importFileName, status);
        headerRead_ = true;
        if (csv_) {
            headerStart_ = csv_->start();
            headerEnd_ = csv_->end();
        } else if (dif_) {
            headerStart_ = dif_->start();
            headerEnd_ = dif_->end();
            headerEndsWithLineEnd_ = dif_->endsWithLineEnd();
        }
        for (std::size_t i = 0; i < table_->size(); ++i) {
            const TableCell cell = table_->cell(i);
            std::string name =
                cell.kind == TableCell::kNumber ? FieldTextOfCell(cell) : CellText(cell);
            TrimBlanks(name);
            headerRow_.push_back(RejectCell(cell, CellText(cell)));
            columnNames_.push_back(std::move(name));
        }
        if (columnNames_.size() > static_cast<std::size_t>(INT16_MAX))
            columnNames_.resize(static_cast<std::size_t>(INT16_MAX));
    }

    const bool described = !descriptionFileName.empty();
    if (!csvOptions_.header && !described) return refuse(importmsg::kCsvNoColumns);
    if (described) {
        BuildFT(descriptionFileName, fieldCount, status);
        if (status != st::kOk) {
            host_.setTextParameter(descriptionFileName, 1, params);
            host_.showMessage(importmsg::kBadDescription, importmsg::kGroup, params, kOpenLabel);
            return;
        }
        if (!csvOptions_.header) return;  // the columns are the description's, in its order
    }

    // What each column means: the user's choices, then the names; every problem is said before
    // the import is refused, so that one correction of the header mends them all.
    ColumnChoices choices;
    choices.map = csvOptions_.columnMap;
    choices.skip = csvOptions_.skipColumns;
    const ColumnMap map = MapColumns(columnNames_, choices);
    const auto namesField = [](const ColumnMap& m) {
        return std::any_of(m.fieldOf.begin(), m.fieldOf.end(), [](int id) { return id != 0; });
    };
    if (!described && !namesField(map) && csvOptions_.headerRow == 0 &&
        std::all_of(map.problems.begin(), map.problems.end(), [](const ColumnProblem& p) {
            return p.kind == ColumnProblem::kNoSuchColumn;
        })) {
        // A title above the header: the row that names fields is among the next few. The rows
        // read to find it are no entries: the import is refused either way.
        constexpr std::int32_t kRowsLooked = 20;
        while (status == st::kOk) {
            table_->Next(status);
            if (status != st::kOk || table_->line() > kRowsLooked) break;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < table_->size(); ++i) {
                const TableCell cell = table_->cell(i);
                std::string name = cell.kind == TableCell::kText ? CellText(cell) : std::string();
                TrimBlanks(name);
                names.push_back(std::move(name));
            }
            const ColumnMap there = MapColumns(names, choices);
            if (std::count_if(there.fieldOf.begin(), there.fieldOf.end(),
                              [](int id) { return id != 0; }) >= 3) {
                status = st::kOk;
                host_.setNumberParameter(table_->line(), 1, params);
                return refuse(importmsg::kHeaderRowHint);
            }
        }
        status = st::kOk;
    }
    bool refused = false;
    for (const ColumnProblem& problem : map.problems) {
        // With a description, the columns it does not name are not read: a name near a field's
        // misleads nothing.
        if (described && problem.kind == ColumnProblem::kNearMiss) continue;
        params.clear();
        host_.setTextParameter(problem.column, 1, params);
        int message = 0;
        switch (problem.kind) {
            case ColumnProblem::kNearMiss:
                message = importmsg::kNearColumnName;
                host_.setTextParameter(problem.nearest, 2, params);
                host_.setTextParameter(kItemFields[static_cast<std::size_t>(problem.field)].name, 3,
                                       params);
                break;
            case ColumnProblem::kSameField:
                message = importmsg::kFieldOfTwoColumns;
                host_.setTextParameter(problem.other, 2, params);
                host_.setTextParameter(kItemFields[static_cast<std::size_t>(problem.field)].name, 3,
                                       params);
                break;
            case ColumnProblem::kNotAField:
                message = importmsg::kMapNotAField;
                host_.setTextParameter(problem.other, 2, params);
                break;
            case ColumnProblem::kNoSuchColumn:
                message = importmsg::kMapNoColumn;
                host_.setTextParameter(importFileName, 2, params);
                break;
        }
        host_.showMessage(message, importmsg::kGroup, params, kOpenLabel);
        refused = true;
    }
    // A header that names no field is most likely a row of values (a file without a header):
    // that is said, after any name of it that is near a field's.
    if (!described && !namesField(map)) {
        params.clear();
        host_.setTextParameter(importFileName, 1, params);
        return refuse(importmsg::kNoColumnNamesAField);
    }
    if (refused) {
        status = kRefusedRequest;
        return;
    }

    // Which columns are read: with a description, those it names (each must be a column, by
    // its name or by the field the column names); without one, every column that names a field.
    std::vector<int> read(columnNames_.size(), 0);
    if (described) {
        for (const FieldEntry& entry : fields_) {
            const std::string key = FoldColumnName(entry.given.view());
            const int id = MatchColumnName(entry.given.view()).kind == ColumnMatch::kField
                               ? MatchColumnName(entry.given.view()).field
                               : 0;
            std::size_t at = 0;
            while (at < columnNames_.size() && FoldColumnName(columnNames_[at]) != key &&
                   (id == 0 || map.fieldOf[at] != id))
                ++at;
            if (at == columnNames_.size()) {
                host_.setTextParameter(entry.given.view(), 1, params);
                host_.setTextParameter(importFileName, 2, params);
                return refuse(importmsg::kCsvFieldNotInHeader);
            }
            if (read[at] == 0) read[at] = id != 0 ? id : -1;
        }
    } else {
        read = map.fieldOf;
    }

    fields_.assign(columnNames_.size(), FieldEntry{});
    for (std::size_t i = 0; i < columnNames_.size(); ++i) {
        FieldEntry& entry = fields_[i];
        entry.given.assign(columnNames_[i]);
        if (read[i] > 0) {
            // The field's name itself, so that matching the field names gives the column its id.
            entry.name.assign(kItemFields[static_cast<std::size_t>(read[i])].name);
            entry.name.upper();
        } else {
            skippedColumns_.push_back(ColumnName(i));
        }
    }
    tableBuilt_ = true;
    if (datePattern_.empty()) datePattern_.assign("MM/DD/YY");
    fieldCount = static_cast<std::int16_t>(fields_.size());
}

std::string ImportReader::ControlCharacterOf(std::string_view text) const {
    bool suspect = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        suspect = suspect || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c >= 0x7F;
    }
    if (!suspect) return {};
    // The C1 characters are those of the code page's own reading: windows-1252 prints its
    // 80h to 9Fh.
    const std::string utf8 = ToUtf8(codePage_, text);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F || c1)
            return PrintableText(utf8.substr(i, c1 ? 2 : 1));
    }
    return {};
}

void ImportReader::NextCsvRecord(Status& status) {
    // A record that holds nothing (an empty line, or only delimiters) is no entry.
    do {
        table_->Next(status);
    } while (status == st::kOk && table_->blank() && !RecordUnclosed());
    if (status != st::kOk) {
        if (status != st::kNotFound) tableError_ = table_->error();
        tableEnded_ = status == st::kNotFound;
        return;
    }
    recordLine_ = table_->line();
    lineLength_ = 0;
    if (csv_) {
        recordStart_ = csv_->start();
        if (csv_->unclosed() && quoteCutLine_ == 0) quoteCutLine_ = recordLine_;
        lineTotal_ = csv_->end() - csv_->start();
    } else if (dif_) {
        recordStart_ = dif_->start();
        lineTotal_ = dif_->end() - dif_->start();
    } else {
        recordStart_ = 0;
        lineTotal_ = 0;
        ++rowsHanded_;
    }
}

void ImportReader::TakeCsv(std::size_t maxLength, bool& bad, bool& cut) {
    report_ = FieldReport{};
    csvIndex_ = static_cast<std::size_t>(currentField_);
    csvChars_ = 0;
    csvLineBreak_ = false;
    cellKind_ = TableCell::kEmpty;
    cellPercent_ = false;
    fieldLength_ = 0;
    bad = false;
    cut = false;
    if (!table_ || RecordUnclosed() || csvIndex_ >= table_->size()) return;
    const TableCell cell = table_->cell(csvIndex_);
    cellKind_ = cell.kind;
    cellPercent_ = cell.kind == TableCell::kNumber && valueforms::FormatShowsPercent(cell.format);
    switch (cell.kind) {
        case TableCell::kEmpty:
            return;
        case TableCell::kError:
            Report(importmsg::kCellError, std::string(cell.text));
            bad = true;
            return;
        case TableCell::kNoValue:
            Report(importmsg::kCellNoValue);
            bad = true;
            return;
        case TableCell::kText:
            break;
        default: {
            // Numbers, dates and booleans are ASCII whatever the file's encoding.
            converted_ = FieldTextOfCell(cell);
            csvChars_ = converted_.size();
            const std::size_t take = std::min(converted_.size(), kStringCapacity);
            if (take) std::memcpy(fieldText_.data(), converted_.data(), take);
            fieldLength_ = take;
            cut = csvChars_ > maxLength;
            return;
        }
    }
    const Charset encoding = table_->encoding();
    std::string_view raw = cell.text;
    if (cell.total > static_cast<std::int64_t>(raw.size()) && encoding == Charset::kUtf8)
        raw = raw.substr(0, WholeUtf8Length(raw));
    bool nearest = false;
    const Conversion c = csvOptions_.transliterate
                             ? ConvertTextNearest(encoding, codePage_, raw, converted_, nearest)
                             : ConvertText(encoding, codePage_, raw, converted_);
    if (c.outcome == Conversion::kInvalidInput) {
        std::string name(CharsetName(encoding));
        Report(importmsg::kCsvBadBytes, name);
        bad = true;
        return;
    }
    if (c.outcome == Conversion::kUnrepresentable) {
        Report(importmsg::kCsvNotInCodePage, c.character, std::string(CharsetName(codePage_)));
        bad = true;
        return;
    }
    bool lineBreak = cell.lineBreak;
    if (lineBreak && csvOptions_.lineBreaksAsBlanks) {
        // CR LF, CR and LF alike are one blank.
        std::string joined;
        joined.reserve(converted_.size());
        for (std::size_t i = 0; i < converted_.size(); ++i) {
            const char ch = converted_[i];
            if (ch == '\r' || ch == '\n') {
                if (ch == '\r' && i + 1 < converted_.size() && converted_[i + 1] == '\n') ++i;
                joined.push_back(' ');
            } else {
                joined.push_back(ch);
            }
        }
        converted_ = std::move(joined);
        lineBreak = false;
    }
    // A control character (C0 but tab and the line breaks said above, DEL, C1) is no part of
    // a text: stored, it would reach every screen and list the record is shown on.
    if (const std::string control = ControlCharacterOf(converted_); !control.empty()) {
        Report(importmsg::kControlCharacter, control);
        bad = true;
        return;
    }
    if (nearest) Report(importmsg::kTransliterated, ToUtf8(codePage_, converted_));
    // What was not kept counts by its bytes: it is long past every field's capacity anyway.
    csvChars_ = converted_.size() +
                static_cast<std::size_t>(cell.total - static_cast<std::int64_t>(cell.text.size()));
    csvLineBreak_ = lineBreak;
    const std::size_t take = std::min(converted_.size(), kStringCapacity);
    if (take) std::memcpy(fieldText_.data(), converted_.data(), take);
    fieldLength_ = take;
    cut = csvChars_ > maxLength;
}

void ImportReader::CopyCsvRecord(Status& status) {
    status = st::kOk;
    FilePosition mark = 0;
    SeekFile(mark, rejectFile_, kFromCurrent, status);
    if (status != st::kOk) return;
    // Gathered and written at once, so that a process killed meanwhile leaves no part of a
    // record behind; a record too long to gather goes out piece by piece.
    std::string gathered;
    auto flush = [&] {
        if (status == st::kOk && !gathered.empty())
            WriteBlock(rejectFile_, gathered.data(), gathered.size(), status, *writer_);
        gathered.clear();
    };
    auto write = [&](std::string_view bytes) {
        gathered.append(bytes);
        if (gathered.size() >= kGatherMax) flush();
    };
    // The file starts as the import did, so that it can be posted again with the same command.
    Status read = st::kOk;
    std::int64_t tuples = 0;
    if (dif_) {
        // DIF: the header items and the header tuple, then the tuples, each with its own line
        // ends; CloseDifRejects ends the data and sets the count of tuples.
        if (!csvHeaderWritten_) {
            std::string items;
            dif_->Bytes(
                dif_->headerStart(), dif_->headerEnd(),
                [&](std::string_view piece) { items.append(piece); }, read);
            DifRejectsHeader header = DifHeaderFor(items);
            difCountOffset_ =
                static_cast<std::int64_t>(mark) + static_cast<std::int64_t>(header.countOffset);
            difLineEnd_ = header.lineEnd;
            write(header.bytes);
            if (headerRead_ && read == st::kOk) {
                dif_->Bytes(headerStart_, headerEnd_, write, read);
                if (!headerEndsWithLineEnd_) write(difLineEnd_);
                ++tuples;
            }
        }
        if (read == st::kOk) dif_->Bytes(dif_->start(), dif_->end(), write, read);
        if (!dif_->endsWithLineEnd()) write(difLineEnd_);
        ++tuples;
        NoteReadAgain(read);
        if (status == st::kOk) status = read;
    } else {
        if (!csvHeaderWritten_) {
            if (csv_->hadBom()) write(kBom);
            if (headerRead_) {
                csv_->Bytes(headerStart_, headerEnd_, write, read);
                NoteReadAgain(read);
                if (status == st::kOk) status = read;
                write(kCRLF);
            }
        }
        read = st::kOk;
        csv_->Bytes(csv_->start(), csv_->end(), write, read);
        NoteReadAgain(read);
        if (status == st::kOk) status = read;
        write(kCRLF);
    }
    flush();
    if (status != st::kOk) {
        // Nothing of a record is left half-written (the header with it, when it came first).
        Status ignored = st::kOk;
        CutFile(rejectFile_, mark, ignored);
        return;
    }
    csvHeaderWritten_ = true;
    difTuples_ += tuples;
}

bool ImportReader::GoOnWithDifRejects(std::int64_t length, std::string& why) {
    // The header is the one the import gives (with the count the stopped run may have set).
    std::string items;
    Status read = st::kOk;
    dif_->Bytes(
        dif_->headerStart(), dif_->headerEnd(),
        [&](std::string_view piece) { items.append(piece); }, read);
    const DifRejectsHeader header = DifHeaderFor(items);
    // Read line by line, so that a long file is not held whole.
    std::ifstream in(rejectPath_, std::ios::binary);
    std::string start(header.bytes.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    if (read != st::kOk || !in || length < static_cast<std::int64_t>(start.size()) ||
        start.compare(0, header.countOffset, header.bytes, 0, header.countOffset) != 0) {
        why = rejectPath_ + " does not begin as a rejected entries file of this import";
        return false;
    }
    difCountOffset_ = static_cast<std::int64_t>(header.countOffset);
    difLineEnd_ = header.lineEnd;
    // Each tuple begins with a line BOT; a text is always in quotes, so no value is that line.
    difTuples_ = 0;
    std::string line;
    for (std::int64_t at = static_cast<std::int64_t>(start.size());
         at < length && std::getline(in, line);) {
        const std::int64_t end = at + static_cast<std::int64_t>(line.size());
        if (end > length) line.resize(static_cast<std::size_t>(length - at));  // the cut's
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "BOT") ++difTuples_;
        at = end + 1;
    }
    return true;
}

void ImportReader::CloseDifRejects(Status& status) {
    status = st::kOk;
    if (rejectFile_ == kNoFile || !csvHeaderWritten_) return;
    const std::string end = DifRejectsEnd(difLineEnd_);
    WriteBlock(rejectFile_, end.data(), end.size(), status, *writer_);
    // The header's count of tuples, now that it is known.
    FilePosition at = static_cast<FilePosition>(difCountOffset_);
    if (status == st::kOk) SeekFile(at, rejectFile_, kFromStart, status);
    const std::string count = DifCountField(difTuples_);
    if (status == st::kOk) WriteBlock(rejectFile_, count.data(), count.size(), status, *writer_);
}

void ImportReader::ShowTableError(std::string_view importFileName, Status status) {
    std::string why = table_ ? table_->error() : std::string();
    if (why.empty()) why = StatusText(status);
    ShowRefusal(importFileName, why);
}

void ImportReader::ShowRefusal(std::string_view importFileName, std::string_view why) {
    // The reason goes whole, in lines of a few dozen characters, cut between words: a message's
    // parameters hold no more than that.
    MessageParams file{};
    host_.setTextParameter(importFileName, 1, file);
    host_.showMessage(importmsg::kImportUnreadable, importmsg::kGroup, file, kOpenLabel);
    constexpr std::size_t kLine = 72;
    while (!why.empty()) {
        std::size_t take = why.size();
        if (take > kLine) {
            take = why.rfind(' ', kLine);
            if (take == std::string_view::npos || take == 0) take = kLine;
            while (take < why.size() && take > 0 &&
                   (static_cast<unsigned char>(why[take]) & 0xC0) == 0x80)
                --take;  // never inside a UTF-8 character
        }
        MessageParams params{};
        host_.setTextParameter(why.substr(0, take), 1, params);
        host_.showMessage(importmsg::kImportUnreadableWhy, importmsg::kGroup, params, kOpenLabel);
        why.remove_prefix(take);
        while (!why.empty() && why.front() == ' ') why.remove_prefix(1);
    }
}

void ImportReader::CopyWorkbookRow(Status& status) {
    status = st::kOk;
    if (!table_) return;
    if (!bookRejects_) {
        if (rejectPath_.empty() || SameFile(rejectPath_, importFile_.handle())) {
            status = kRefusedRequest;  // checked at OpenImport; the file was swapped since
            return;
        }
        auto rejects = std::make_unique<XlsxRejects>();
        rejects->Open(rejectPath_, headerRow_, status);
        if (status != st::kOk) return;  // the next rejected entry tries again
        bookRejects_ = std::move(rejects);
    }
    XlsxRejects::Row row;
    row.reserve(table_->size());
    for (std::size_t i = 0; i < table_->size(); ++i) {
        const TableCell cell = table_->cell(i);
        row.push_back(RejectCell(cell, CellText(cell)));
    }
    bookRejects_->Add(row, entryErrors_, status);
    entryErrors_.clear();
}

namespace {

// Digits with at most one point, and a digit after it when there is one: 12, 12.50, .5.
bool IsPlainDecimal(std::string_view t) {
    bool point = false;
    for (char c : t) {
        if (c == '.' && !point)
            point = true;
        else if (c < '0' || c > '9')
            return false;
    }
    return !t.empty() && t.back() != '.';
}

}  // namespace

bool ImportReader::TakeCsvNumber(Status& status, std::string& text, bool amount) {
    bool bad = false, cut = false;
    ReadFieldText(kScratchCapacity, bad, cut);
    // A number is read from its text as written: a currency sign the code page lacks (EUR in
    // Latin-1) is no reason to refuse it.
    if (bad && cellKind_ == TableCell::kText && report_.message == importmsg::kCsvNotInCodePage) {
        bad = false;
        report_ = FieldReport{};
    }
    auto refuse = [&](std::uint16_t message, std::string p3 = {}) {
        Report(message, CsvValueText(), std::move(p3));
        status = st::kNotFound;
        return false;
    };
    if (bad) {
        status = st::kNotFound;
        return false;
    }
    status = st::kOk;
    text.clear();
    if (fieldLength_ == 0 && cellKind_ != TableCell::kText) return true;
    if (cellKind_ == TableCell::kNumber) {
        // A spreadsheet's number, as the decimal that was typed.
        double value = 0;
        text.assign(fieldText_.data(), fieldLength_);
        const bool number = NumberOfCell(table_->cell(csvIndex_).text, value);
        if (cellPercent_) {
            // Named as the cell shows it: 15%, not 0.15.
            Report(importmsg::kPercentValue, number ? TypedDecimal(value * 100) + "%" : text);
            status = st::kNotFound;
            return false;
        }
        if (number) text = TypedDecimal(value);
        return true;
    }
    if (cellKind_ != TableCell::kText || csvLineBreak_ || cut)
        return refuse(importmsg::kCsvNotANumber);
    // Most numbers are digits with a decimal point or none: read as every form reads them, they
    // stand as they are (ASCII is the same in every character set read).
    if (const std::string_view plain = table_->cell(csvIndex_).text;
        !csvOptions_.decimalComma && IsPlainDecimal(plain)) {
        text.assign(plain);
        return true;
    }
    const std::string written = CsvValueText();
    if (written.find_first_not_of(" \t") == std::string::npos) return true;
    const valueforms::NumberForm form =
        valueforms::ReadNumberForm(written, csvOptions_.decimalComma, amount);
    if (form.outcome == valueforms::NumberForm::kPercent) return refuse(importmsg::kPercentValue);
    if (form.outcome != valueforms::NumberForm::kNumber) {
        if (form.hint.empty()) return refuse(importmsg::kCsvNotANumber);
        return refuse(csvOptions_.decimalComma ? importmsg::kNotANumberPoint
                                               : importmsg::kNotANumberComma);
    }
    if (!form.currency.empty()) {
        // A currency is read and dropped, never converted: amounts in two currencies cannot
        // both be posted as written.
        if (fileCurrency_.empty()) fileCurrency_ = form.currency;
        if (form.currency != fileCurrency_)
            return refuse(importmsg::kOtherCurrency, form.currency + ", not " + fileCurrency_);
    }
    text = form.text;
    return true;
}

void ImportReader::ReadCsvAmount(Decimal& value, int decimals, Status& status) {
    value = Decimal{};
    std::string text;
    if (!TakeCsvNumber(status, text, true) || text.empty()) return;
    auto refuse = [&](std::uint16_t message) {
        Report(message, CsvValueText());
        status = st::kNotFound;
    };
    if (!CheckValueText(text, kKindAmount)) return refuse(importmsg::kCsvNotANumber);
    Scratch s(text);
    bool exponent = false;
    if (NormaliseNumber(s, exponent) != st::kOk || !IsIntegerForm(s.view()))
        return refuse(importmsg::kCsvNotANumber);
    bool negative = false;
    if (s.n > 0 && s.c[0] == '-') {
        s.erase(0);
        negative = true;
    } else if (s.n > 0 && s.c[s.n - 1] == '-') {
        s.n -= 1;
        negative = true;
    } else if (s.n > 0 && s.c[0] == '+') {
        s.erase(0);
    }
    // As written: 4 is 4.00. Digits past the field's places are rounded half away from zero,
    // for which the first of them decides; the value is noted when any of them is not 0.
    const std::size_t places = static_cast<std::size_t>(std::clamp(decimals, 0, kMaxDecimalPlaces));
    const std::size_t point = s.find('.');
    bool rounded = false;
    std::size_t keep = places;
    if (point != Scratch::npos) {
        const std::size_t have = s.n - point - 1;
        for (std::size_t k = point + 1 + places; k < s.n; ++k) rounded |= s.c[k] != '0';
        if (have > places) keep = places + 1;
        if (have > keep) s.n = point + 1 + keep;
        if (have < places) s.append('0', places - have);
    } else if (places > 0) {
        s.append('.');
        s.append('0', places);
    }
    if (negative) s.append('-');
    Decimal v{};
    if (host_.decFromText(s.view(), v) != st::kOk) return refuse(importmsg::kCsvOutOfRange);
    if (static_cast<std::size_t>(v.places.get()) != places)
        host_.decRescale(static_cast<int>(places), v, 1);
    value = v;
    if (rounded) Report(importmsg::kCsvRounded, CsvValueText(), std::to_string(places));
}

void ImportReader::ReadCsvWhole(std::int32_t& value, int kind, bool wide, Status& status) {
    value = 0;
    std::string text;
    if (!TakeCsvNumber(status, text, false) || text.empty()) return;
    auto refuse = [&](std::uint16_t message) {
        Report(message, CsvValueText());
        status = st::kNotFound;
    };
    if (!CheckValueText(text, kind)) return refuse(importmsg::kCsvNotANumber);
    Scratch s(text);
    bool exponent = false;
    if (NormaliseNumber(s, exponent) != st::kOk || !IsIntegerForm(s.view()))
        return refuse(importmsg::kCsvNotANumber);
    const std::size_t point = s.find('.');
    if (point != Scratch::npos) {
        // 12.0 is twelve; 12.5 is no whole number, and is not made one.
        const bool trailingMinus = s.c[s.n - 1] == '-';
        const std::size_t end = trailingMinus ? s.n - 1 : s.n;
        for (std::size_t k = point + 1; k < end; ++k)
            if (s.c[k] != '0') return refuse(importmsg::kCsvNotWhole);
        s.n = point;
        if (!s.hasDigit()) s.append('0');
        if (trailingMinus) s.append('-');
    }
    if (WholeFromText(s.view(), wide, value) != st::kOk) {
        value = 0;
        refuse(importmsg::kCsvOutOfRange);
    }
}

void ImportReader::ReadCsvYesNo(std::uint8_t& flag, Status& status) {
    flag = 0;
    bool bad = false, cut = false;
    ReadFieldText(kScratchCapacity, bad, cut);
    if (bad) {
        status = st::kNotFound;
        return;
    }
    status = st::kOk;
    std::string_view text(fieldText_.data(), fieldLength_);
    if (text.empty()) return;
    if (csvLineBreak_ || !CheckValueText(text, kKindYesNo)) {
        Report(importmsg::kCsvNotYesNo, CsvValueText());
        status = st::kNotFound;
        return;
    }
    flag = std::strchr(" 0FNfn", text.front()) != nullptr ? 0 : 1;
}

}  // namespace itpost

namespace itpost {

bool ImportReader::LostDigitsInText() const {
    if (!table_) return false;
    const TableCell cell = table_->cell(csvIndex_);
    if (cell.kind == TableCell::kNumber) return valueforms::NumberLostDigits(cell.text);
    // A CSV export writes a long number as its column showed it: 5.01235E+12. Such a text
    // begins with a sign or a digit and holds an E; every character set read keeps ASCII as it
    // is, so a text that does not, once converted, does not either.
    if (cell.kind != TableCell::kText || cell.text.empty()) return false;
    const char first = cell.text.front();
    if (first != '+' && first != '-' && (first < '0' || first > '9')) return false;
    if (cell.text.find_first_of("Ee") == std::string_view::npos) return false;
    return valueforms::TextLooksScientific(CsvValueText());
}

void ImportReader::ReadTableItemType(std::uint8_t& type, Status& status) {
    type = 0;
    bool bad = false, cut = false;
    ReadFieldText(kScratchCapacity, bad, cut);
    status = bad ? st::kNotFound : st::kOk;
    if (bad || (fieldLength_ == 0 && cellKind_ == TableCell::kEmpty)) return;
    // A number cell as the number it is (1, whatever digits the file wrote it with).
    const std::string written = cellKind_ == TableCell::kNumber
                                    ? std::string(fieldText_.data(), fieldLength_)
                                    : CsvValueText();
    if (written.find_first_not_of(' ') == std::string::npos) return;  // Tangible, as empty
    const std::optional<std::uint8_t> read = valueforms::ItemTypeOf(written);
    if (!read || csvLineBreak_ || cut) {
        Report(importmsg::kNotAnItemType, written);
        status = st::kNotFound;
        return;
    }
    type = *read;
}

}  // namespace itpost
