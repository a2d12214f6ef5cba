// The field description file: the whole input is the file. It is built into a field table by
// opening an import with it, matched against the known field names and stepped through; every
// line is also parsed on its own as a field description record.
#include <string>

#include "fuzz_support.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

using namespace itpost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    static const std::string importPath = dir.write("import.del", "A1,one,two\r\n\"B2\",3\r\n");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string descriptionPath = dir.write("fields.txt", bytes);

    fuzz::ReaderHost host(dir.path());
    ImportReader reader(host);
    std::int16_t fieldCount = 0;
    Status status = 0;
    reader.OpenImport(importPath, descriptionPath, Text<9>::From("EXC"), kLayoutDEL, fieldCount,
                      status);
    if (status == st::kOk) {
        reader.MatchFieldNames(kItemFieldNames);
        fuzz::Require(fieldCount == reader.FieldCount() && fieldCount > 0, "field count");
        const std::string_view pattern = reader.DatePattern().view();
        fuzz::Require(!pattern.empty() && pattern.size() <= 20, "date pattern");
        for (int i = 0; i < fieldCount; ++i) {
            fuzz::Require(reader.FieldWidth(i) >= 0, "negative width");
            const int id = reader.CurrentFieldId();
            fuzz::Require(id >= 0 && id <= 31, "field id out of range");
            (void)reader.FieldNameOf(id);
            reader.SkipField();
        }
        fuzz::Require(reader.CurrentFieldIndex() == 0, "the table did not wrap round");
        Status read = 0;
        while (reader.NextImportRecord(read), read == st::kOk)
            for (int i = 0; i < fieldCount; ++i) reader.SkipField();
        Status closed = 0;
        reader.CloseImport(closed);
    } else {
        fuzz::Require(!reader.IsOpen(), "a refused import stays open");
    }

    for (const std::string& line : testing::ImportLines(bytes)) {
        ImportReader::FieldEntry entry{};
        Status parsed = 0;
        reader.ParseFieldDescription(entry, line, parsed);
        if (parsed != st::kOk) {
            fuzz::Require(parsed == st::kNotFound, "parse status");
            continue;
        }
        const std::string_view name = entry.name.view();
        fuzz::Require(!name.empty() && name.size() <= 32 && entry.width >= 0, "parsed entry");
        for (char c : name) fuzz::Require(!(c >= 'a' && c <= 'z'), "name not upper case");
    }
    return 0;
}
