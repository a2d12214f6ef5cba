// DIF imports read tuple by tuple to the end. The input is the file. Every tuple must stand in
// the file (after the header, each one where the one before ended), its bytes must be the file's,
// its cells within their bounds; a file that is not DIF fails at once. Two tuples of every three
// are then written as a rejects file (the header items, the tuples copied, the end of the data),
// which must read back to the same tuples.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "import/layouts/dif_records.h"
#include "support/temp_dir.h"

using namespace itpost;

namespace {

struct Tuple {
    std::int32_t number;
    bool unreadable;
    std::vector<std::pair<TableCell::Kind, std::string>> cells;
    bool operator==(const Tuple&) const = default;
};

Tuple Take(const DifRecords& records) {
    Tuple t{records.line(), records.unreadable(), {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TableCell c = records.cell(i);
        fuzz::Require(c.text.size() <= TableRows::kValueKept, "more of a value kept than allowed");
        fuzz::Require(c.total >= static_cast<std::int64_t>(c.text.size()), "a value's total");
        if (c.kind == TableCell::kEmpty) fuzz::Require(c.text.empty(), "an empty cell with a text");
        if (c.kind == TableCell::kNumber)
            fuzz::Require(!c.text.empty() && c.text.find_first_of(" \t\r\n\"") == std::string::npos,
                          "a number that is not one");
        if (c.kind != TableCell::kText) fuzz::Require(!c.lineBreak, "a line break outside a text");
        t.cells.emplace_back(c.kind, std::string(c.text));
    }
    fuzz::Require(records.cell(records.size()).kind == TableCell::kEmpty, "a cell past the row");
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    const std::string import(reinterpret_cast<const char*>(data), size);
    const std::string path = dir.write("import.dif", import);
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    fuzz::Require(status == st::kOk, "the import does not open");
    DifRecords records(file, Charset::kUtf8);

    std::vector<Tuple> tuples, copied;
    std::string rejects;
    DifRejectsHeader header;
    std::int64_t lastEnd = -1;
    while (true) {
        records.Next(status);
        if (status != st::kOk) break;
        const Tuple t = Take(records);
        fuzz::Require(t.number == static_cast<std::int32_t>(tuples.size()) + 1,
                      "tuple numbers are not 1, 2, 3, ...");
        fuzz::Require(!t.unreadable || (t.cells.empty() && !records.reason().empty()),
                      "an unreadable tuple with cells or without its reason");
        const std::int64_t start = records.start(), end = records.end();
        fuzz::Require(start >= records.headerEnd() && start <= end &&
                          end <= static_cast<std::int64_t>(import.size()),
                      "a tuple outside the file's data");
        fuzz::Require(lastEnd < 0 || start == lastEnd, "a tuple that is not where the last ended");
        fuzz::Require(records.endsWithLineEnd() || end == static_cast<std::int64_t>(import.size()),
                      "a tuple without its line end before the end of the file");
        lastEnd = end;
        std::string bytes;
        Status read = 0;
        records.Bytes(
            start, end, [&](std::string_view b) { bytes.append(b); }, read);
        fuzz::Require(read == st::kOk, "the bytes of a tuple could not be read");
        fuzz::Require(bytes == import.substr(static_cast<std::size_t>(start), bytes.size()) &&
                          static_cast<std::int64_t>(bytes.size()) == end - start,
                      "the bytes of a tuple are not the file's");
        tuples.push_back(t);
        if (t.number % 3 == 0) continue;
        if (copied.empty()) {
            header = DifHeaderFor(
                std::string_view(import).substr(0, static_cast<std::size_t>(records.headerEnd())));
            rejects = header.bytes;
        }
        rejects += bytes;
        if (!records.endsWithLineEnd()) rejects += header.lineEnd;
        copied.push_back(t);
    }
    fuzz::Require(status == st::kNotFound || (status == st::kUnreadable && tuples.empty()),
                  "the reading ended with status " + std::to_string(status));
    if (status == st::kUnreadable) fuzz::Require(!records.error().empty(), "a failure unexplained");
    if (copied.empty()) return 0;

    rejects += DifRejectsEnd(header.lineEnd);
    rejects.replace(header.countOffset, kDifCountWidth,
                    DifCountField(static_cast<std::int64_t>(copied.size())));
    InputFile back;
    back.Open(dir.write("rejects.dif", rejects), status);
    fuzz::Require(status == st::kOk, "the rejects file does not open");
    DifRecords again(back, Charset::kUtf8);
    for (Tuple& t : copied) {
        again.Next(status);
        fuzz::Require(status == st::kOk, "a tuple of the rejects file is missing: " +
                                             std::to_string(status) + " " + again.error());
        Tuple got = Take(again);
        got.number = t.number;
        fuzz::Require(got == t, "tuple " + std::to_string(t.number) +
                                    " reads otherwise in the rejects file: " + again.reason());
    }
    again.Next(status);
    fuzz::Require(status == st::kNotFound, "the rejects file holds more tuples");
    return 0;
}
