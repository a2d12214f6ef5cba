// DEL and SDF records read field by field with every value reader. The input is
// <flags byte> <field description> NUL <import bytes> (without a NUL: every known field, 12
// wide, and the rest is the import). Flags: bit 0 chooses DEL over SDF, the other bits turn the
// rotation that gives each field of each record its reader, so that every reader meets every
// field. Rejected records are copied to the rejected entries file, which must then hold whole
// lines of the import and nothing else.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

using namespace itpost;

namespace {

void ReadField(ImportReader& reader, int choice, int salt, bool unreadable, bool& failed) {
    Status s = 0;
    switch (choice) {
        case 0: {
            const std::size_t capacity = 1 + static_cast<std::size_t>(salt % 255);
            const std::size_t n = capacity - static_cast<std::size_t>(salt % 3 == 0 ? 0 : 1);
            const std::string_view text = reader.ReadString(capacity, n, s);
            fuzz::Require(text.size() <= std::min<std::size_t>(n, 255), "ReadString length");
            break;
        }
        case 1: {
            Decimal value{};
            const int decimals = salt % 12 - 1;
            reader.ReadAmount(value, decimals, s);
            if (s == st::kOk) {
                const int places = value.places.get();
                fuzz::Require(places == 0 || places == std::clamp(decimals, 0, kMaxDecimalPlaces),
                              "ReadAmount places");
            } else {
                fuzz::Require(value.places.get() == 0, "a refused amount kept a value");
            }
            break;
        }
        case 2: {
            std::int16_t value = 7;
            reader.ReadInteger(value, s);
            if (s != st::kOk) fuzz::Require(value == 0, "a refused integer kept a value");
            break;
        }
        case 3: {
            std::int32_t value = 7;
            reader.ReadLongInteger(value, s);
            if (s != st::kOk) fuzz::Require(value == 0, "a refused long integer kept a value");
            break;
        }
        case 4: {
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
    if (unreadable) fuzz::Require(s == st::kNotFound, "a value read from an unreadable record");
    if (s != st::kOk) failed = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    static const std::string kDefault = fuzz::EveryFieldDescription(12);
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fuzz::SplitInput input = fuzz::Split(rest, kDefault);
    const bool del = (flags & 1) != 0;
    const int layout = del ? kLayoutDEL : kLayoutSDF;
    const std::string rejectPath = dir.file(del ? "EXC.DEL" : "EXC.SDF");
    std::remove(rejectPath.c_str());
    const std::string importPath = dir.write("import.txt", input.import);
    const std::string descriptionPath = dir.write("fields.txt", input.description);

    fuzz::ReaderHost host(dir.path());
    ImportReader reader(host);
    std::int16_t fieldCount = 0;
    Status status = 0;
    reader.OpenImport(importPath, descriptionPath, Text<9>::From("EXC"),
                      static_cast<std::uint16_t>(layout), fieldCount, status);
    if (status != st::kOk) return 0;
    reader.MatchFieldNames(kItemFieldNames);

    int record = 0, copies = 0;
    std::int64_t lastStart = -1;
    std::int32_t lastLine = 0;
    while (true) {
        reader.NextImportRecord(status);
        if (status != st::kOk) break;
        ++record;
        fuzz::Require(static_cast<std::size_t>(record) <= input.import.size() + 1,
                      "more records than bytes");
        fuzz::Require(reader.RecordStartPosition() > lastStart, "the record step went back");
        fuzz::Require(reader.RecordLineNumber() >= lastLine, "line numbers went back");
        fuzz::Require(reader.RecordText().size() <= kRecordCapacity, "record length");
        lastStart = reader.RecordStartPosition();
        lastLine = reader.RecordLineNumber();
        const bool unreadable = reader.RecordUnreadable();
        bool failed = false;
        for (int i = 0; i < fieldCount; ++i) {
            const int id = reader.CurrentFieldId();
            fuzz::Require(id >= 0 && id <= 31, "field id");
            ReadField(reader, (i + record + flags / 2) % 6, i * 7 + record + flags, unreadable,
                      failed);
        }
        if (failed || record % 3 == 0) {
            Status copied = 0;
            reader.CopyRejectedEntry(copied);
            fuzz::Require(copied == st::kOk, "copy of a rejected entry failed");
            if (!reader.RecordText().empty()) ++copies;
        }
    }
    // A record holding a NUL byte ends the reading there (a run refuses such a file before it
    // reads it; from a pipe it can only be told on the way): what follows was never read.
    const bool nul = input.import.find('\0') != std::string::npos;
    fuzz::Require(status == st::kNotFound || (nul && status == st::kInvalidData),
                  "the record step ended with status " + std::to_string(status));
    if (status == st::kInvalidData) {
        reader.CloseImport(status);
        return 0;
    }
    reader.CloseImport(status);
    const std::string rejected = fuzz::ReadFile(rejectPath);
    const std::vector<std::string> faults =
        testing::RejectedLinesNotInImport(rejected, input.import);
    fuzz::Require(faults.empty(), faults.empty() ? "" : faults.front());
    int lines = 0;
    for (std::size_t p = rejected.find("\r\n"); p != std::string::npos;
         p = rejected.find("\r\n", p + 2))
        ++lines;
    fuzz::Require(lines == copies,
                  "rejected lines " + std::to_string(lines) + ", copies " + std::to_string(copies));
    return 0;
}
