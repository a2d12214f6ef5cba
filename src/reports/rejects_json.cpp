#include "reports/rejects_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "reports/exception_report.h"

namespace itpost {

namespace {

// The length of the UTF-8 sequence at s[i], 0 when there is none: no overlong forms, no
// surrogates, nothing past U+10FFFF.
std::size_t Utf8Sequence(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string JsonText(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    // The whole text is taken as Latin-1, not only the bytes that break UTF-8: a text is in one
    // character set, and so each character maps back to exactly one byte.
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void DropCutCharacter(std::string& text) {
    const std::size_t n = text.size();
    std::size_t k = n;
    while (k > 0 && n - k < 3 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) --k;
    if (k == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[k - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && n - (k - 1) < need) text.resize(k - 1);
}

std::string IsoDate(std::int32_t hostDate) {
    int y = 0, m = 0, d = 0;
    CivilFromHostDate(hostDate, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

RejectsJsonFile::~RejectsJsonFile() {
    Status ignored;
    Close(ignored);
}

void RejectsJsonFile::Open(const std::string& path, const RejectsJsonHeader& header,
                           Status& status) {
    Status ignored;
    Close(ignored);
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
    Write(line.dump() + "\n", status);
}

void RejectsJsonFile::WriteEntry(Host& host, const RejectedEntryPlace& place,
                                 const ErrorList& errors, const FieldName& fieldName,
                                 Status& status) {
    status = st::kOk;
    if (!IsOpen() || errors.empty()) return;
    const std::string raw = JsonText(place.raw);
    std::string lines;
    for (int i = 0; i < errors.count(); ++i) {
        const EntryError& e = errors[i];
        std::size_t messageStart = 0;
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
        line["field"] = JsonText(fieldName(e.field));
        line["errorField"] = e.field;
        line["group"] = e.group;
        line["number"] = e.number;
        line["message"] = JsonText(printed.view().substr(messageStart));
        line["raw"] = raw;
        if (place.rawLength > static_cast<std::int64_t>(place.raw.size()))
            line["rawLength"] = place.rawLength;
        lines += line.dump();
        lines += '\n';
    }
    Write(lines, status);
}

void RejectsJsonFile::Write(const std::string& lines, Status& status) {
    FilePosition start = 0;
    SeekFile(start, fd_, kFromCurrent, status);
    if (status != st::kOk) return;
    WriteBlock(fd_, lines.data(), lines.size(), status, *writer_);
    if (status != st::kOk) {
        // Part of a line would break the file for every reader: the lines go whole or not.
        Status ignored;
        CutFile(fd_, start, ignored);
    }
}

void RejectsJsonFile::Close(Status& status) {
    status = st::kOk;
    if (fd_ == kNoFile) return;
    CloseTextFile(fd_, status);
    fd_ = kNoFile;
}

}  // namespace itpost
