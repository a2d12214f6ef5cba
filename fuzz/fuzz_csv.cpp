// CSV imports read record by record and field by field with every value reader. The input is
// <flags byte> <import bytes>. Flags: bits 0-1 the delimiter (, ; tab |), bit 2 no header row
// (the columns are then every known field), bits 3-4 the file's encoding (utf-8, windows-1252,
// cp437, latin1), bit 5 decimal commas, bit 6 long texts cut. Every record is read whole; some
// are copied to the rejected entries file, which must then hold the header row and exactly those
// records' bytes, each ended by CR LF, and nothing else.
#include <string>

#include "fuzz_support.h"
#include "support/temp_dir.h"

using namespace itpost;

namespace {

constexpr char kDelimiters[4] = {',', ';', '\t', '|'};
constexpr Charset kEncodings[4] = {Charset::kUtf8, Charset::kWindows1252, Charset::kCp437,
                                   Charset::kLatin1};

void ReadField(ImportReader& reader, int choice, bool& failed) {
    Status s = 0;
    switch (choice) {
        case 0: {
            const std::string_view text = reader.ReadString(40, 40, s);
            fuzz::Require(text.size() <= 40, "ReadString length");
            break;
        }
        case 1: {
            Decimal value{};
            reader.ReadAmount(value, 2, s);
            if (s == st::kOk)
                fuzz::Require(value.places.get() == 0 || value.places.get() == 2,
                              "ReadAmount places");
            else
                fuzz::Require(value.places.get() == 0, "a refused amount kept a value");
            break;
        }
        case 2: {
            std::int16_t value = 7;
            reader.ReadInteger(value, s);
            if (s != st::kOk) fuzz::Require(value == 0, "a refused integer kept a value");
            break;
        }
        case 3: {
            std::uint8_t flag = 7;
            reader.ReadYesNo(flag, s);
            fuzz::Require(flag == 0 || flag == 1, "ReadYesNo flag");
            break;
        }
        default:
            reader.SkipField();
            return;
    }
    fuzz::Require(s == st::kOk || s == st::kNotFound, "value reader status");
    const ImportReader::FieldReport& report = reader.LastFieldReport();
    // A value that reads may carry a note, never an error; one that does not always says why.
    if (s == st::kOk)
        fuzz::Require(report.message == 0 || report.message == importmsg::kCsvRounded,
                      "an error reported for a value that was read");
    else
        fuzz::Require(report.message != 0, "a refused value without its message");
    if (s != st::kOk) failed = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    static const std::string kEveryField = fuzz::EveryFieldDescription(12);
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string import(reinterpret_cast<const char*>(data) + 1, size - 1);
    CsvOptions options;
    options.delimiter = kDelimiters[flags & 3];
    options.header = (flags & 4) == 0;
    options.encoding = kEncodings[(flags >> 3) & 3];
    options.decimalComma = (flags & 32) != 0 && options.delimiter != ',';
    options.cutLongTexts = (flags & 64) != 0;
    const std::string rejectPath = dir.file("EXC.CSV");
    std::remove(rejectPath.c_str());
    const std::string importPath = dir.write("import.csv", import);
    const std::string descriptionPath =
        options.header ? std::string() : dir.write("fields.txt", kEveryField);

    fuzz::ReaderHost host(dir.path());
    ImportReader reader(host);
    reader.SetCsvOptions(options);
    std::int16_t fieldCount = 0;
    Status status = 0;
    reader.OpenImport(importPath, descriptionPath, Text<9>::From("EXC"), kLayoutCSV, fieldCount,
                      status);
    if (status != st::kOk) return 0;
    reader.MatchFieldNames(kItemFieldNames);

    int record = 0;
    std::int64_t lastStart = -1;
    std::int32_t lastLine = 0;
    std::string expected;  // the records copied, as the rejected entries file must hold them
    while (true) {
        reader.NextImportRecord(status);
        if (status != st::kOk) break;
        ++record;
        const std::int64_t start = reader.RecordStartPosition();
        fuzz::Require(start > lastStart, "the record step went back");
        fuzz::Require(reader.RecordLineNumber() > lastLine, "line numbers went back");
        fuzz::Require(start + reader.RecordLineLength() <= static_cast<std::int64_t>(import.size()),
                      "a record past the end of the file");
        lastStart = start;
        lastLine = reader.RecordLineNumber();
        bool failed = reader.RecordUnclosed() || !reader.ExtraValues().empty();
        for (int i = 0; i < std::max<int>(fieldCount, 1); ++i)
            ReadField(reader, (i + record + flags) % 5, failed);
        if (failed || record % 3 == 0) {
            Status copied = 0;
            reader.CopyRejectedEntry(copied);
            fuzz::Require(copied == st::kOk, "copy of a rejected entry failed");
            expected += import.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(reader.RecordLineLength()));
            expected += "\r\n";
        }
    }
    // A record holding a NUL byte ends the reading there (a run refuses such a file before it
    // reads it; from a pipe it can only be told on the way): what follows was never read.
    const bool nul = import.find('\0') != std::string::npos;
    fuzz::Require(status == st::kNotFound || (nul && status == st::kInvalidData),
                  "the record step ended with status " + std::to_string(status));
    if (status == st::kInvalidData) {
        reader.CloseImport(status);
        return 0;
    }
    reader.CloseImport(status);
    const std::string rejected = fuzz::ReadFile(rejectPath);
    if (expected.empty()) {
        fuzz::Require(rejected.empty(), "a rejected entries file without a rejected entry");
        return 0;
    }
    // What comes before the records is the byte order mark and the header row, whole.
    fuzz::Require(
        rejected.size() >= expected.size() &&
            rejected.compare(rejected.size() - expected.size(), expected.size(), expected) == 0,
        "the rejected entries file does not end with the rejected records");
    const std::string head = rejected.substr(0, rejected.size() - expected.size());
    if (options.header) {
        fuzz::Require(head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0,
                      "the header row is not a line of its own");
        std::string row = head.substr(0, head.size() - 2);
        // The byte order mark stands first even when empty lines came between it and the header.
        const std::string bom = "\xEF\xBB\xBF";
        const bool hadBom = import.compare(0, bom.size(), bom) == 0;
        if (hadBom) {
            fuzz::Require(row.compare(0, bom.size(), bom) == 0, "the byte order mark was lost");
            row.erase(0, bom.size());
        }
        fuzz::Require(import.find(row) != std::string::npos, "the header row is not the import's");
    } else {
        fuzz::Require(head.empty() || head == "\xEF\xBB\xBF", "bytes before the first record");
    }
    return 0;
}
