// Worksheet files from the header to the last row: the whole input is the file. Each row is read
// field by field with every value reader in turn; a row the reader marks unreadable must refuse
// every value. The field description is one of three, chosen by the input's length, so that
// the date patterns and a short field table are met too.
#include <string>

#include "fuzz_support.h"
#include "support/temp_dir.h"

using namespace itpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    static const std::string kDescriptions[] = {
        fuzz::EveryFieldDescription(10),
        fuzz::EveryFieldDescription(10, "YYYY-MM-DD"),
        "ItemID,21,DD.MM.YYYY\nDescription,40\nUnitCost,12\nTaxable,1\n",
    };
    static const std::string descriptionPaths[] = {
        dir.write("fields0.txt", kDescriptions[0]),
        dir.write("fields1.txt", kDescriptions[1]),
        dir.write("fields2.txt", kDescriptions[2]),
    };
    const std::string importPath =
        dir.write("import.tbx", std::string_view(reinterpret_cast<const char*>(data), size));

    fuzz::ReaderHost host(dir.path());
    ImportReader reader(host);
    std::int16_t fieldCount = 0;
    Status status = 0;
    reader.OpenImport(importPath, descriptionPaths[size % 3], Text<9>::From("EXC"), kLayoutTBX,
                      fieldCount, status);
    if (status != st::kOk) {
        fuzz::Require(!reader.IsOpen(), "a refused worksheet stays open");
        return 0;
    }
    reader.MatchFieldNames(kItemFieldNames);
    int rows = 0;
    while (true) {
        reader.NextImportRecord(status);
        if (status != st::kOk) break;
        ++rows;
        // Every row takes at least one cell record of six bytes or more.
        fuzz::Require(static_cast<std::size_t>(rows) <= size / 6 + 1, "more rows than cells");
        fuzz::Require(reader.RecordText().size() <= kRecordCapacity, "row line length");
        const bool unreadable = reader.RecordUnreadable();
        for (int i = 0; i < fieldCount; ++i) {
            Status s = 0;
            switch ((i + rows) % 5) {
                case 0:
                    (void)reader.ReadString(255, 255, s);
                    break;
                case 1: {
                    Decimal v{};
                    reader.ReadAmount(v, 2, s);
                    break;
                }
                case 2: {
                    std::int16_t v = 0;
                    reader.ReadInteger(v, s);
                    break;
                }
                case 3: {
                    std::int32_t v = 0;
                    reader.ReadLongInteger(v, s);
                    break;
                }
                default: {
                    std::uint8_t v = 0;
                    reader.ReadYesNo(v, s);
                    break;
                }
            }
            fuzz::Require(s == st::kOk || s == st::kNotFound, "value reader status");
            if (unreadable) fuzz::Require(s == st::kNotFound, "a value of an unreadable row");
        }
        Status copied = 0;
        reader.CopyRejectedEntry(copied);  // nothing is copied from a worksheet
        fuzz::Require(copied == st::kOk, "copy of a worksheet entry");
    }
    fuzz::Require(status == st::kNotFound,
                  "the row step ended with status " + std::to_string(status));
    reader.CloseImport(status);
    fuzz::Require(!dir.exists("EXC.TBX"), "a worksheet rejected entries file");
    return 0;
}
