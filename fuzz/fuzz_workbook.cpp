// Workbooks read through WorkbookRows as XLSX and as ODS, to the end of the sheet or the first
// failure. The input is <flags byte> <bytes>. Flags: bit 0 clear, the bytes are the workbook file
// itself; set, they are its parts, name NUL content NUL name NUL content ..., put into a ZIP
// archive uncompressed here, so that the fuzzer changes the XML itself rather than deflated bytes.
// Bits 1-2: the sheet asked for ("", "1", "2", "Items"). What must hold is in workbook_checks.h.
#include <string>

#include "support/temp_dir.h"
#include "workbook_checks.h"

using namespace itpost;

namespace {

const char* const kSheets[4] = {"", "1", "2", "Items"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = dir.file("workbook");
    if (flags & 1) {
        if (!fuzz::WriteParts(path, bytes)) return 0;
    } else {
        fuzz::WriteFile(path, bytes);
    }
    const std::string sheet = kSheets[(flags >> 1) & 3];
    fuzz::ReadWorkbook(WorkbookKind::kXlsx, path, sheet);
    fuzz::ReadWorkbook(WorkbookKind::kOds, path, sheet);
    return 0;
}
