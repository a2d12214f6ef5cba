/*
 * Turns the errors of rejected entries into JSON Lines and appends them to one open file. Open or
 * GoOn obtains the handle; WriteEntry and WriteEnd build their text in memory, and Write alone
 * puts it in the file, so a failed write is undone in one place. Without a handle, WriteEntry and
 * WriteEnd return an OK status and do nothing. Keys stand in the order they are assigned, because
 * the objects are ordered_json. Its dump() throws on a string that is not UTF-8, so raw bytes pass
 * through JsonText or JsonMessageText first.
 */
#include "reports/rejects_json.h"

#include <nlohmann/json.hpp>

#include "host/dates.h"
#include "reports/exception_report.h"

namespace itpost {

// The set matters only when the whole text fails the UTF-8 check. In Latin-1, "Caf" followed by
// the single byte E9h fails it, and that byte becomes the two bytes C3h A9h.
std::string JsonText(std::string_view bytes, Charset charset) {
    // ToUtf8 takes the whole text in the one set, not only the bytes that break UTF-8: a text is
    // in one character set, and so each character maps back to exactly one byte.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return ToUtf8(charset, bytes);
}

std::string JsonMessageText(std::string_view bytes, Charset charset) {
    return Utf8WithBytesOf(charset, bytes);
}

void DropCutCharacter(std::string& text) {
    text.resize(WholeUtf8Length(text));
}

std::string IsoDate(std::int32_t hostDate) {
    return IsoDateText(hostDate);
}

// A failure to close is lost here, so a caller that must know of it calls Close itself. No end
// line is added either: that takes a call of WriteEnd.
RejectsJsonFile::~RejectsJsonFile() {
    Status ignored;
    Close(ignored);
}

void RejectsJsonFile::Open(const std::string& path, const RejectsJsonHeader& header,
                           Status& status) {
    Status ignored;
    Close(ignored);
    // Set before the file is opened, so path() names the file even when opening it fails.
    path_ = path;
    OpenTextFile(path, kOpenCreate, fd_, status);
    if (status != st::kOk) return;
    nlohmann::ordered_json line;
    line["type"] = "header";
    line["import"] = JsonText(header.importFile);
    line["layout"] = header.layout;
    line["fields"] = JsonText(header.descriptionFile);
    line["runDate"] = IsoDate(header.runDate);
    line["trial"] = header.trial;
    if (!header.columns.empty()) {
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        for (const RejectsJsonHeader::Column& c : header.columns) {
            nlohmann::ordered_json column;
            // Column names are read in the raw set, so SetCharsets has to come before Open, not
            // just before the first entry.
            column["name"] = JsonText(c.name, rawCharset_);
            if (!c.field.empty()) column["field"] = c.field;
            if (c.width > 0) column["width"] = c.width;
            columns.push_back(std::move(column));
        }
        line["columns"] = std::move(columns);
    }
    if (header.reading) {
        const CsvOptions& o = *header.reading;
        nlohmann::ordered_json reading;
        // Made a one-character string because the library would store a bare char as a number.
        reading["delimiter"] = std::string(1, o.delimiter);
        reading["header"] = o.header;
        reading["decimalComma"] = o.decimalComma;
        reading["encoding"] = std::string(CharsetName(o.encoding));
        reading["cutLongTexts"] = o.cutLongTexts;
        reading["sheet"] = JsonText(o.sheet);
        reading["transliterate"] = o.transliterate;
        reading["lineBreaks"] = o.lineBreaksAsBlanks ? "space" : "keep";
        if (o.headerRow > 0) reading["headerRow"] = o.headerRow;
        if (!o.columnMap.empty()) {
            nlohmann::ordered_json map = nlohmann::ordered_json::object();
            // Inside this loop header is a column's header text and hides the parameter of that
            // name.
            for (const auto& [header, field] : o.columnMap) map[JsonText(header)] = field;
            reading["map"] = std::move(map);
        }
        if (!o.skipColumns.empty()) {
            nlohmann::ordered_json skip = nlohmann::ordered_json::array();
            for (const std::string& header : o.skipColumns) skip.push_back(JsonText(header));
            reading["skipColumns"] = std::move(skip);
        }
        line["reading"] = std::move(reading);
    }
    Write(line.dump() + "\n", status);
}

void RejectsJsonFile::GoOn(const std::string& path, std::int64_t length, Status& status) {
    Status ignored;
    Close(ignored);
    path_ = path;
    OpenToGoOn(path, length, fd_, status);
}

void RejectsJsonFile::WriteEntry(Host& host, const RejectedEntryPlace& place,
                                 const ErrorList& errors, const FieldName& fieldName,
                                 Status& status, const FieldValue& fieldValue, const Hint& hint) {
    status = st::kOk;
    if (!IsOpen() || errors.empty()) return;
    // Converted once, as every error line of the entry repeats it.
    const std::string raw = JsonText(place.raw, rawCharset_);
    std::string lines;
    for (int i = 0; i < errors.count(); ++i) {
        const EntryError& e = errors[i];
        std::size_t messageStart = 0;
        // The message is taken from the report's own line, so it is cut where the report cuts it;
        // messageStart skips the marker and the blank.
        const Text<255> printed = ErrorLine(host, e, messageStart);
        nlohmann::ordered_json line;
        line["type"] = "error";
        line["entry"] = place.entry;
        if (place.worksheet) {
            line["row"] = place.line;
        } else {
            line["line"] = place.line;
            line["offset"] = place.offset;
        }
        line["field"] = JsonMessageText(fieldName(e.field), textCharset_);
        line["errorField"] = e.field;
        line["group"] = e.group;
        line["number"] = e.number;
        line["message"] = JsonMessageText(printed.view().substr(messageStart), textCharset_);
        line["raw"] = raw;
        // Compared with the bytes given, not with the converted raw, which can be longer. A
        // rawLength left at 0 adds no key.
        if (place.rawLength > static_cast<std::int64_t>(place.raw.size()))
            line["rawLength"] = place.rawLength;
        if (place.itemId) line["itemId"] = JsonText(*place.itemId, rawCharset_);
        // An error of the entry as a whole has no field to ask for. A field read as empty still
        // gets "value":"", while no value leaves the key out.
        if (fieldValue && e.field != kEntryLevelField) {
            if (const std::optional<std::string> value = fieldValue(e.field))
                line["value"] = JsonText(*value, rawCharset_);
        }
        if (hint) {
            if (const std::optional<std::string> text = hint(e))
                line["hint"] = JsonMessageText(*text, textCharset_);
        }
        lines += line.dump();
        lines += '\n';
    }
    Write(lines, status);
}

void RejectsJsonFile::WriteEnd(const RejectsJsonEnd& end, Status& status) {
    status = st::kOk;
    if (!IsOpen()) return;
    nlohmann::ordered_json line;
    line["type"] = "end";
    line["read"] = end.read;
    line["posted"] = end.posted;
    line["created"] = end.created;
    // Derived, so created must count only entries that are also in posted: 10 posted with 7
    // created gives 3 updated.
    line["updated"] = end.posted - end.created;
    line["rejected"] = end.rejected;
    line["noted"] = end.noted;
    Write(line.dump() + "\n", status);
}

void RejectsJsonFile::Write(const std::string& lines, Status& status) {
    FilePosition start = 0;
    // Moves by 0 bytes, which leaves the place as it is and yields the position to cut back to.
    SeekFile(start, fd_, kFromCurrent, status);
    if (status != st::kOk) return;
    WriteBlock(fd_, lines.data(), lines.size(), status, *writer_);
    if (status != st::kOk) {
        // Part of a line would break the file for every reader: the lines go whole or not.
        Status ignored;
        // If the file held 500 bytes and the write broke off after 120 more, it is cut to 500
        // again. The cut has its own status so that the caller still gets the write's error.
        CutFile(fd_, start, ignored);
    }
}

// The write position serves as the length, since writing goes on at the end. A position that
// cannot be read also gives -1.
std::int64_t RejectsJsonFile::Length() const {
    if (fd_ == kNoFile) return -1;
    FilePosition at = 0;
    Status status = st::kOk;
    TellPosition(fd_, at, status);
    return status == st::kOk ? at : -1;
}

void RejectsJsonFile::Close(Status& status) {
    status = st::kOk;
    if (fd_ == kNoFile) return;
    CloseTextFile(fd_, status);
    // Given up even when closing failed, so a second Close, such as the destructor's, does not
    // touch the old handle.
    fd_ = kNoFile;
}

}  // namespace itpost
