// The one interface through which the posting module reaches its host. The host owns every shared
// resource: record files, transactions, locks, screen and keyboard, message catalogue, report
// printing, decimal arithmetic, conversions and dates. Each method names its service code so a
// reader can go from the module's call to the service and back.
//
// Conventions: fallible services report a Status (0 success); a record buffer is passed as a raw
// pointer whose length the host knows from the file's declared schema; texts are passed as views
// and returned as std::string (never cut). Nothing here knows what the records mean.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/codepage.h"
#include "host/dates.h"
#include "host/decimal.h"
#include "host/endian.h"
#include "host/status.h"
#include "host/text.h"

namespace itpost {

using Handle = std::int16_t;  // -1: no file
inline constexpr Handle kNoHandle = -1;

// ---- Record files: what the host must know of a file to store it --------------------------------

enum class KeyKind : std::uint8_t {
    kText,   // length-prefixed text of size - 1 characters: ordered by its characters
    kInt16,  // signed 16-bit little-endian: ordered by value
    kUInt16,
    kInt32,
    kByte,   // one unsigned byte
    kBytes,  // raw bytes in stored order
};

struct KeySegment {
    std::uint16_t offset;
    std::uint16_t size;
    KeyKind kind;
};

using KeyPath = std::vector<KeySegment>;

struct FileSchema {
    std::string name;               // the file name the module uses ("ICMASTER", "GLSTATUS", ...)
    std::uint16_t recordLength;     // bytes of one record
    bool recordNumber = false;      // a record-number file (no key paths)
    std::vector<KeyPath> keyPaths;  // key path 1 first
};

// Read modes of the keyed read service (0403h).
enum ReadMode : int {
    kReadExact = 0,      // the record whose key equals the key at the start of the buffer
    kReadNext = 1,       // the record after the handle's last record on its key path
    kReadPrevious = 2,   // the record before the handle's last record on its key path
    kReadAtOrAfter = 3,  // the first record whose key is at or after the key in the buffer
    kReadFirst = 4,      // the first record of the key path
    kReadLast = 5,       // the last record of the key path
};

// ---- Records the host shares with the module ----------------------------------------------------

// The host context record of the current user and company (read 0900h, written back 0901h).
struct HostContext {
    std::uint8_t reserved0[124];
    Text<8> DataPath1;  // 124: first path string for data files
    std::uint8_t reserved133[9];
    Text<6> DataPath2;  // 142: second path string for data files
    std::uint8_t reserved149[199];
    lei32 CurrentDate;  // 348
    std::uint8_t reserved352[6];
    lei16 PrintSetting358;  // 358
    std::uint8_t reserved360[38];
    std::uint8_t PrintSetting398;  // 398
    std::uint8_t reserved399;
    lei16 PageLength;          // 400: page length of print output, in lines
    Text<6> PrintDestination;  // 402
    std::uint8_t reserved409[103];
};
static_assert(sizeof(HostContext) == 512);
static_assert(offsetof(HostContext, DataPath1) == 124 && offsetof(HostContext, DataPath2) == 142);
static_assert(offsetof(HostContext, CurrentDate) == 348 &&
              offsetof(HostContext, PrintSetting358) == 358);
static_assert(offsetof(HostContext, PrintSetting398) == 398 &&
              offsetof(HostContext, PageLength) == 400);
static_assert(offsetof(HostContext, PrintDestination) == 402);

// The 146-byte import request record of one run.
struct ImportRequest {
    std::uint8_t unused[10];
    Text<81> ImportFileName;       // 10
    le16 LayoutCode;               // 92: low byte is the layout code
    Text<9> ExceptionsFileName;    // 94
    Text<41> DescriptionFileName;  // 104
};
static_assert(sizeof(ImportRequest) == 146);
static_assert(offsetof(ImportRequest, ImportFileName) == 10 &&
              offsetof(ImportRequest, LayoutCode) == 92);
static_assert(offsetof(ImportRequest, ExceptionsFileName) == 94);
static_assert(offsetof(ImportRequest, DescriptionFileName) == 104);

// How a table import is read (CSV; DIF takes the encoding, the header and the number options,
// workbooks all but the delimiter and the encoding).
struct CsvOptions {
    char delimiter = ',';               // ',', ';', tab or '|'
    bool header = true;                 // the first record names the columns
    bool decimalComma = false;          // 12,50 is twelve and a half ('.' separates thousands)
    Charset encoding = Charset::kUtf8;  // the file's character set
    bool cutLongTexts = false;  // a text longer than its field is cut, as the fixed layouts do
    std::string sheet;          // a workbook's sheet: its name, or its number (empty: the first)
    // A character the company's code page lacks is written as its nearest plain form (curly
    // quotes as straight ones, a dash as '-'), each such value noted in the report.
    bool transliterate = false;
    bool lineBreaksAsBlanks = false;  // a line break within a text becomes a blank
    // The row (line) that holds the header; the rows above it are no entries (0: the first row
    // that holds anything).
    std::int32_t headerRow = 0;
    // Columns the user named: HEADER=Field pairs, and headers to skip.
    std::vector<std::pair<std::string, std::string>> columnMap;
    std::vector<std::string> skipColumns;
    // An empty cell clears its field of an existing item (else it keeps the stored value).
    bool clearEmptyCells = false;
};

// Where a run stands between two entries (0C05h to 0C07h): the last entry's place in the import,
// the counters so far, and what the module's own output files hold once flushed. A host that
// keeps a journal of runs stores it with the entries it accounts for, so that a run stopped
// anywhere can go on from its last point exactly.
struct RunPoint {
    // Where the last entry read began: its byte offset, or its row (tuple) number.
    std::int64_t lastRecordPosition = -1;
    std::int32_t entriesRead = 0;
    std::int32_t entriesPosted = 0;
    std::int32_t entriesNoted = 0;        // posted entries with notes in the report
    std::int32_t entriesCreated = 0;      // posted entries that created their item
    std::int32_t entriesRejected = 0;     // rejected entries written to the rejected entries file
    std::int64_t rejectedLength = -1;     // bytes of the rejected entries file (-1: none yet)
    std::int64_t rejectsJsonLength = -1;  // bytes of the rejects file (-1: none yet)
    std::int32_t reportPages = 0;         // page headers the report has printed (0: none)
};

// The request as the host hands it over: the record, and the two paths whole (the record's fields
// hold 81 and 41 characters; a longer path is carried here and never cut).
struct RunRequest {
    ImportRequest record{};
    std::string importPath;
    std::string descriptionPath;
    bool dryRun = false;   // a trial: every entry's transaction is rolled back
    bool changes = false;  // keep what each posted entry changed (ModuleResult::changes)
    // The run stops, as on a failed posting, once this many entries were rejected (0: never).
    std::int32_t maxRejects = 0;
    CsvOptions csv{};  // how a CSV import is read
    // A run that goes on where an earlier run of the same import stopped: that run's last
    // point, whose entries are stored; the entries after it are read and posted now.
    std::optional<RunPoint> goOnFrom;
};

// Message parameters (0B03h, 0B04h): parameter k's text follows a byte of value k (1 to 3) and runs
// to the next such byte or the end. Kept short so that an error list can store it in 40 bytes.
using MessageParams = Text<81>;

// The module's fatal exit: "end the module now and return to the host". Thrown by the fatal I/C
// path and caught where the host entered the module.
struct ModuleExit {};

// ---- The host
// ------------------------------------------------------------------------------------

class Host {
  public:
    virtual ~Host() = default;

    // 02h decimal arithmetic. Defaults compute with host/decimal.h.
    virtual void decArith(DecOp op, const Decimal& a, const Decimal& b, Decimal& result);  // 0200h
    virtual void decSqrt(const Decimal& a, Decimal& result);                   // 0201h fn 5
    virtual bool decCompare(DecCmp code, const Decimal& a, const Decimal& b);  // 0202h
    virtual Status decFromText(std::string_view text, Decimal& result);        // 0203h
    virtual void decFromLong(std::int32_t v, Decimal& result);                 // 0205h
    virtual std::int32_t decToLong(const Decimal& a);                          // 0207h
    virtual void decRescale(int places, Decimal& a, int mode);                 // 020Ah

    // Declares a file's record length and key paths before it is opened (host side of 04h/05h).
    virtual void declareFile(const FileSchema& schema) = 0;

    // 04h keyed record files.
    virtual void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                               Handle& handle) = 0;                                 // 0400h
    virtual void addRecord(Status& status, Handle h, const void* record) = 0;       // 0401h
    virtual void readRecord(Status& status, Handle h, void* record, int mode) = 0;  // 0403h
    virtual void rewriteRecord(Status& status, Handle h, const void* record) = 0;   // 0404h

    // 05h record-number files.
    virtual void openRecordFile(Status& status, Handle& handle,
                                std::string_view path) = 0;  // 0500h
    virtual void readRecordNumber(Status& status, Handle h, void* record,
                                  std::int32_t number) = 0;  // 0502h
    virtual void writeRecordNumber(Status& status, Handle h, const void* record,
                                   std::int32_t number) = 0;     // 0503h
    virtual void closeRecordFile(Status& status, Handle h) = 0;  // 0507h

    // 07h report printing. Columns are 1-based print positions of the current line.
    virtual void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                             int pageLength, std::string_view text) = 0;                  // 0711h
    virtual void newPage() = 0;                                                           // 0703h
    virtual void printRight(int endColumn, std::string_view text) = 0;                    // 0705h
    virtual void printText(int column, std::string_view text) = 0;                        // 0706h
    virtual void printCentred(int column, std::string_view text) = 0;                     // 0707h
    virtual void endLine() = 0;                                                           // 0709h
    virtual void endReport() = 0;                                                         // 070Ah
    virtual void printDecimalRight(const Decimal& value, int endColumn) = 0;              // 070Bh
    virtual void printDecimalRight2(const Decimal& value, int endColumn, int flags) = 0;  // 070Dh
    virtual void printNumberRight(std::int32_t value, int endColumn) = 0;                 // 0712h
    virtual void printNumberAt(std::int32_t value, int column) = 0;                       // 0713h
    virtual void printYesNo(std::int16_t flag, int column) = 0;                           // 0714h
    virtual void printBytes6(const std::uint8_t* value, int column) = 0;                  // 0716h
    virtual void printValue32(std::int32_t value, int column) = 0;                        // 0717h

    // 08h full path of a data file.
    virtual std::string buildPath(std::string_view name, std::string_view path1,
                                  std::string_view path2) = 0;  // 0802h
    // 0803h removes a file the run is about to make afresh, so that nothing of an earlier run
    // passes for this one's. A link is removed itself, never what it points at; a file the run
    // reads (its import, its field description file) is never removed (32); a file that is not
    // there is no failure. A host with no files of its own has nothing to remove.
    virtual Status removeFile(std::string_view path);  // 0803h

    // 09h host context record.
    virtual void readContext(HostContext& ctx) = 0;         // 0900h
    virtual void writeContext(const HostContext& ctx) = 0;  // 0901h
    // 0902h the context record for the rest of this run only: the reads after it (0900h) return
    // it, but it is never kept, so however the run ends (killed included) the next one reads what
    // 0901h last wrote. A host that keeps no context beyond the run may take it as a write.
    virtual void setRunContext(const HostContext& ctx);  // 0902h

    // 0Bh messages.
    virtual void showText(std::string_view text) = 0;  // 0B00h
    virtual std::string messageText(int number, int group, const MessageParams& params,
                                    std::string_view label) = 0;  // 0B01h
    virtual void showMessage(int number, int group, const MessageParams& params,
                             std::string_view label) = 0;                                // 0B02h
    virtual void setTextParameter(std::string_view text, int n, MessageParams& params);  // 0B03h
    virtual void setNumberParameter(std::int32_t value, int n, MessageParams& params);   // 0B04h

    // 0Ch transactions. A transaction still open when the module returns is rolled back.
    virtual Status beginTransaction() = 0;   // 0C00h
    virtual Status abortTransaction() = 0;   // 0C01h
    virtual Status commitTransaction() = 0;  // 0C02h
    // 0C03h, 0C04h: a trial, a service of this host. From beginTrial to endTrial nothing written
    // to the record files is kept: the transactions of 0C00h-0C02h become steps of one
    // transaction that endTrial rolls back, so what a committed step wrote is seen by the steps
    // after it and then undone with them, and a write outside a step is undone as well. A host
    // whose store cannot hold a trial refuses it (87) and nothing changes: the caller must then
    // keep nothing itself. A trial still open when the module returns is rolled back.
    virtual Status beginTrial();  // 0C03h
    virtual Status endTrial();    // 0C04h
    // 0C05h to 0C07h: commits in groups. After beginEntryGroups says yes, the host may hold the
    // entries' committed transactions and store them together; the module asks between two
    // entries whether a point is due and, when it is, flushes its files and hands the point over,
    // and the host stores every entry before it (and the point) at once. endEntryGroups stores
    // the rest; it is called before the run's end is shown, whatever ends the run. A failure of
    // keepEntryPoint or endEntryGroups means the entries since the last point that was kept are
    // not stored. A host without groups says no, and each entry's commit stands on its own.
    virtual bool beginEntryGroups();                       // 0C05h
    virtual bool entryPointDue();                          // 0C06h
    virtual Status keepEntryPoint(const RunPoint& point);  // 0C06h fn 1
    virtual Status endEntryGroups(const RunPoint& point);  // 0C07h
    // 0C07h fn 1: the entries since the last point that was kept are given up, not stored (the
    // module could not write out what it rejected of them): a run that goes on posts them again.
    virtual void abandonEntryGroups();

    // 10h keyboard.
    virtual void keyPrompt(std::string_view text) = 0;  // 1003h
    virtual void waitKey() = 0;                         // 1007h

    // 11h prompt line settings.
    virtual void setPromptLine(int value) = 0;    // 1102h
    virtual void setPromptColumn(int value) = 0;  // 1103h
    virtual void savePromptLine() = 0;            // 1104h
    virtual void restorePromptLine() = 0;         // 1105h

    // 12h to 18h screen. Rows 1-25, columns 1-80; inside a window, positions are relative to its
    // frame.
    virtual void closeWindow() = 0;  // 120Ah
    virtual void refresh() = 0;      // 1204h
    // 1206h how far the run has got, beside its counters line: done of total units of its input
    // (bytes, rows; total 0 when not known) and the records handled so far. The virtual screen
    // does not change; a host that shows no progress of its own ignores it.
    virtual void showProgress(std::int64_t done, std::int64_t total, std::int64_t records);
    virtual void endOfRunNotice(int code) = 0;                                   // 1306h
    virtual void openWindow(int left, int top, int right, int bottom) = 0;       // 1401h
    virtual void setCursorInWindow(int column, int row) = 0;                     // 1500h
    virtual void setCursor(int column, int row) = 0;                             // 1502h
    virtual void writeText(int attribute, std::string_view text) = 0;            // 1600h
    virtual void writeNumber(int attribute, int width, std::int32_t value) = 0;  // 1602h
    virtual void writeTextAt(int column, int row,
                             std::string_view text) = 0;  // 1605h; column 0 centres
    virtual std::string choiceText(int position, std::string_view text, std::string_view list,
                                   int width);  // 170Dh
    virtual int screenRows() = 0;               // 1800h

    // 19h the end of an import: never deletes or changes the user's file.
    virtual void finishImport(std::string_view importPath, Status& status) = 0;  // 1901h

    // 1Ah conversions and dates. The text functions of this group (search, substring, upper case,
    // fixed-width moves) are the operations of Text<N> in host/text.h.
    virtual Status textToInt16(std::string_view text, std::int16_t& value);  // 1A01h
    virtual Status textToInt32(std::string_view text, std::int32_t& value);  // 1A02h
    virtual std::string dayDigits(std::int32_t day);                         // 1A06h: "MMDDYYYY"
    virtual std::int32_t makeDate(int month, int day, int year);             // 1A08h
    virtual std::string numberText(std::int32_t value);                      // 1A0Bh
    virtual std::string leftHeaderText() = 0;                                // 1A0Ch
    virtual std::string rightHeaderText() = 0;                               // 1A0Dh
    // 1A20h the company's code page: the character set its record texts are kept in. Latin-1
    // unless the company names another.
    virtual Charset codePage();

    // 1Dh the import request of the run.
    virtual void importRequest(RunRequest& request) = 0;  // 1D00h

    // 1Eh host-wide locks: granted at once or refused, never waited for.
    virtual bool acquireLock(int a, int b, int c) = 0;  // 1E02h
    virtual void releaseLock(int a, int b, int c) = 0;  // 1E03h

    // 1F00h whether the user asked the run to stop (Ctrl-C, or the system's terminate or hang-up
    // signal). Asked between entries: the run ends at the next one, everything closed as at its
    // end. A host without such signals is never interrupted.
    virtual bool interrupted();  // 1F00h
};

// Parameter text of a message parameter block (the inverse of setTextParameter).
std::string MessageParameter(const MessageParams& params, int n);

}  // namespace itpost
