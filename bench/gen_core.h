// The generator of benchmark imports: a deterministic stream of item entries (seeded), written in
// every import layout (DEL, SDF, TBX) with the field description file that reads them, the
// company description they are posted into, and a plan that says what posting each entry takes
// from the record store (the baseline replays it).
//
// Entries come in three kinds: new Tangible items (three locations each, from the company's
// three locations), updates of items the company already has (listed in its description with
// their auxiliary and quantity records), and entries that are rejected, each for one reason out
// of a fixed list taken in turn.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.h"

namespace itpost::bench {

enum class EntryKind : std::uint8_t { kNew = 0, kUpdate = 1, kRejected = 2 };

// Why a rejected entry is rejected. Unreadable entries are rejected while they are read, before
// any transaction; the others by validation, after the reads validation makes.
enum class Reason : std::uint8_t {
    kNone = 0,
    kBadDepartment,     // a department the company does not have
    kBadBuyer,          // a buyer the company does not have
    kUnitMismatch,      // a selling unit other than the stocking unit with a multiple of 1
    kNegativeCost,      // a unit cost below zero
    kUnreadableNumber,  // a unit cost that is not a number: the entry cannot be read
    kAsteriskInId,      // an item ID holding "*"
    kNoDescription,     // no description
    kBadGroupCode,      // a floor plan group that is neither a letter nor a digit
    kCount
};

std::string_view ReasonName(Reason r);

// Number of fields of an entry: the 31 item fields and one field of another name ("Notes"),
// which the reader skips.
inline constexpr std::size_t kFieldCount = 32;

struct FieldDef {
    const char* name;
    int width;    // SDF width (and the width the description file gives for every layout)
    bool number;  // written as a number: unquoted in DEL, right-aligned in SDF, a value cell in TBX
};
extern const std::array<FieldDef, kFieldCount> kFields;

// One field of an entry: its text as written in DEL and SDF, and for a number field the value a
// worksheet's value cell holds (a text that is not a number goes into a text cell).
struct FieldValue {
    std::string text;
    bool isNumber = false;
    double value = 0;
};

struct Entry {
    std::int64_t index = 0;  // 0-based
    EntryKind kind = EntryKind::kNew;
    Reason reason = Reason::kNone;
    std::int16_t department = 0;
    char buyer = 0;       // 0: none
    Text<21> storedId{};  // the item ID as the item master keeps it
    std::array<FieldValue, kFieldCount> fields;
};

// The order of the item IDs. Interleaved: each entry's department is drawn, and its ID is the
// department's prefix and the entry's number, so the IDs rise in three ranges at once, as an
// import of a whole catalogue does. Ordered: the entries of each third of the import are of one
// department, taken in the order of their prefixes, so every ID is above the one before.
enum class IdOrder : std::uint8_t { kInterleaved, kOrdered };

struct GenOptions {
    std::int64_t entries = 1000;
    IdOrder ids = IdOrder::kInterleaved;
    std::uint64_t seed = 1;
    int existingPercent = 10;  // share of entries that update an item the company has
    int rejectedPercent = 10;  // share of entries that are rejected
};

// The plan of one entry, as the baseline reads it: fixed 32 bytes.
struct PlanRecord {
    std::uint8_t kind;    // EntryKind
    std::uint8_t reason;  // Reason
    std::uint8_t buyer;   // 0: none
    std::uint8_t reserved;
    std::int16_t department;
    Text<21> storedId;  // 22 bytes
    std::uint8_t reserved2[4];
};
static_assert(sizeof(PlanRecord) == 32);

struct Counts {
    std::int64_t entries = 0;
    std::int64_t created = 0;
    std::int64_t updated = 0;
    std::int64_t rejected = 0;
    std::array<std::int64_t, static_cast<std::size_t>(Reason::kCount)> byReason{};
    std::int64_t posted() const { return created + updated; }
};

// The stream of entries. Entry i depends only on the options and i's predecessors' draws, so two
// generators with the same options give the same entries.
class Generator {
  public:
    explicit Generator(const GenOptions& options);
    // The next entry; false after the last one.
    bool Next(Entry& entry);
    const Counts& counts() const { return counts_; }

  private:
    std::uint64_t Draw();
    std::uint64_t Below(std::uint64_t n) { return Draw() % n; }
    void FillValid(Entry& e);
    void Spoil(Entry& e);

    GenOptions options_;
    std::uint64_t state_;
    std::int64_t next_ = 0;
    std::int64_t rejectedSoFar_ = 0;
    Counts counts_;
};

// Writers of the three layouts; each takes the entries in order.
class ImportWriter {
  public:
    virtual ~ImportWriter() = default;
    virtual void Write(const Entry& entry) = 0;
    virtual void Finish() = 0;  // ends the file (TBX: the end mark); closes it
};

// Opens path for writing (throws std::runtime_error when it cannot).
std::FILE* OpenOutput(const std::string& path);

class DelWriter : public ImportWriter {
  public:
    explicit DelWriter(const std::string& path);
    void Write(const Entry& entry) override;
    void Finish() override;

  protected:
    std::FILE* f_;

  private:
    std::string line_;
};

class SdfWriter : public ImportWriter {
  public:
    explicit SdfWriter(const std::string& path);
    void Write(const Entry& entry) override;
    void Finish() override;

  private:
    std::FILE* f_;
    std::string line_;
};

// A worksheet: one row per entry, the fields in columns 0 to 31. A row ends where a cell of
// another row number follows, so rows are numbered modulo kRowCycle: a worksheet's 16-bit row
// numbers then carry any number of entries, and the row limit (65535) is never reached.
class TbxWriter : public ImportWriter {
  public:
    static constexpr int kRowCycle = 60000;
    explicit TbxWriter(const std::string& path);
    void Write(const Entry& entry) override;
    void Finish() override;

  private:
    std::FILE* f_;
    std::string record_;
};

// A CSV file as a spreadsheet saves it: a header row naming the fields, then the DEL writer's
// lines (texts quoted, numbers as they stand).
class CsvWriter : public DelWriter {
  public:
    explicit CsvWriter(const std::string& path);
};

// A DIF file as spreadsheets export it: a header tuple naming the fields, then one tuple per
// entry, numbers as numeric values (as written) and texts as strings. The header items give the
// count of tuples, so the writer is told the number of entries.
class DifWriter : public ImportWriter {
  public:
    DifWriter(const std::string& path, std::int64_t entries);
    void Write(const Entry& entry) override;
    void Finish() override;

  private:
    std::FILE* f_;
    std::string tuple_;
};

// An XLSX workbook written by libxlsxwriter row by row (its constant-memory mode): a header row
// naming the fields, then one row per entry, numbers in number cells and texts in text cells.
class XlsxWriter : public ImportWriter {
  public:
    explicit XlsxWriter(const std::string& path);
    ~XlsxWriter() override;
    void Write(const Entry& entry) override;
    void Finish() override;

  private:
    struct Book;
    Book* book_;
    std::uint32_t row_ = 1;
};

// An ODS workbook as a spreadsheet program saves one: a header row naming the fields, then one
// row per entry, numbers in float cells (their value and the text shown), texts in string cells,
// a run of empty cells as one repeated cell. content.xml is written beside the workbook as it
// goes and deflated into it at the end.
class OdsWriter : public ImportWriter {
  public:
    explicit OdsWriter(const std::string& path);
    void Write(const Entry& entry) override;
    void Finish() override;

  private:
    void Row(const std::vector<const FieldValue*>& cells);
    std::string path_, content_;
    std::FILE* f_;
    std::string row_;
};

// The field description file that reads every layout the writers write.
void WriteFieldDescription(const std::string& path);

// The company description: G/L status, calendar, I/C status (prefix width 3, three locations),
// departments 10, 20, 30 and 40, buyers J, M, R, locations A, B, W; items are added one by one
// (the items the updates find) and Finish closes the file.
class CompanyWriter {
  public:
    explicit CompanyWriter(const std::string& path);
    void AddItem(const Entry& entry);
    void Finish();

  private:
    std::FILE* f_;
    bool first_ = true;
};

// The run date posting takes for a generated company (its period is open).
inline constexpr const char* kRunDate = "2026-03-16";

}  // namespace itpost::bench
