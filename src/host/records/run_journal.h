// The journal of posting runs, kept in the company's store beside its files (RUNJOURNAL, a
// record-number file of the host's, like COMPANYSET): which import each run posted, from which
// station and when, whether it finished, and its counters. A run is refused before anything is
// posted when the same import was posted to the end before (a second posting by mistake would
// post every entry again as an update of its item), or when a run of it under the same
// exceptions name did not finish; the user then says which is meant.
//
// An import is known by what it holds, not where it lies: its size, the SHA-256 of its first
// 64 KiB, the SHA-256 of its field description file and its layout. A copy of a file posted
// before is the same import; a file changed and saved again is another one.
//
// The I/C and G/L files and their layouts are not touched; a company set up before the journal
// existed gets the file at its first run.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/endian.h"
#include "host/host.h"
#include "host/text.h"

namespace itpost {

class RecordStore;

inline constexpr std::string_view kRunJournalFile = "RUNJOURNAL";

// OFFSET SIZE DESCRIPTION
//      0  256 ImportPath: the path the run was given
//    256    8 ImportSize: bytes of the import
//    264   32 ImportHead: SHA-256 of its first 64 KiB
//    296   32 FieldsDigest: SHA-256 of the field description file (zero: none)
//    328    1 Layout: the layout code
//    329   10 Exceptions: the exceptions name
//    339    1 State: 0 running (or stopped), 1 finished, 2 never started
//    340    4 RunDate: the run's date (the host's day number)
//    344    8 StartedAt: when the run began (seconds since 1970, UTC)
//    352    8 EndedAt: when it ended (0: it never said)
//    360    4 EntriesRead
//    364    4 EntriesPosted
//    368  144 Station: the data directory the run was made from
struct RunJournalRecord {
    Text<255> ImportPath;
    le64 ImportSize;
    std::uint8_t ImportHead[32];
    std::uint8_t FieldsDigest[32];
    std::uint8_t Layout;
    Text<9> Exceptions;
    std::uint8_t State;
    lei32 RunDate;
    lei64 StartedAt;
    lei64 EndedAt;
    lei32 EntriesRead;
    lei32 EntriesPosted;
    Text<143> Station;
};
static_assert(sizeof(RunJournalRecord) == 512);

FileSchema RunJournalSchema();

// Where each run stands, kept beside its journal record (RUNPOINT, the same record number), written
// in the same transaction as the entries it accounts for: so after a kill it says exactly which
// entries are stored and what the run's output files held at that point.
inline constexpr std::string_view kRunPointFile = "RUNPOINT";

// OFFSET SIZE DESCRIPTION
//      0    8 LastRecordPosition: where the last entry read began (byte offset or row)
//      8    4 EntriesRead
//     12    4 EntriesPosted
//     16    4 EntriesNoted: posted entries with notes in the report
//     20    4 EntriesRejected: rejected entries written out
//     24    8 RejectedLength: bytes of the rejected entries file (-1: none yet)
//     32    8 RejectsJsonLength: bytes of the rejects file (-1: none yet)
//     40    4 ReportPages: page headers the report printed (0: no report yet)
//     44    8 ReportLength: bytes of the report (-1: none yet)
//     52    4 ReportPage: the printer's page
//     56    4 ReportLine: lines ended on that page
//     60    1 ReportBreak: the page is full, a form feed goes before the next line
//     61    8 KeptAt: when the point was kept (seconds since 1970, UTC)
//     69    8 ImportModified: the import's modification time (nanoseconds since 1970)
//     77    4 EntriesCreated: posted entries that created their item
//     81   47 reserved
struct RunPointRecord {
    lei64 LastRecordPosition;
    lei32 EntriesRead;
    lei32 EntriesPosted;
    lei32 EntriesNoted;
    lei32 EntriesRejected;
    lei64 RejectedLength;
    lei64 RejectsJsonLength;
    lei32 ReportPages;
    lei64 ReportLength;
    lei32 ReportPage;
    lei32 ReportLine;
    std::uint8_t ReportBreak;
    lei64 KeptAt;
    lei64 ImportModified;
    lei32 EntriesCreated;
    std::uint8_t reserved[47];
};
static_assert(sizeof(RunPointRecord) == 128);

FileSchema RunPointSchema();

// A run's point: the module's, and the report as the host's printer had it then.
struct JournalPoint {
    RunPoint point;
    std::int64_t reportLength = -1;
    std::int32_t reportPage = 0;
    std::int32_t reportLine = 0;
    bool reportBreak = false;
    std::int64_t keptAt = 0;
    std::int64_t importModified = 0;
};

// The identity of one run's import.
struct ImportIdentity {
    std::string importPath;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> head{};
    std::array<std::uint8_t, 32> fields{};
    std::uint8_t layout = 0;
    std::string exceptions;
    std::int64_t modified = 0;  // the import's modification time (ns); not part of what it is
    bool sameImport(const ImportIdentity& other) const {
        return size == other.size && head == other.head && fields == other.fields &&
               layout == other.layout;
    }
};

// Reads what identifies the import (and the field description file, when one is named); false
// with error when a file cannot be read.
bool IdentifyImport(const std::string& importPath, const std::string& fieldsPath,
                    std::uint8_t layout, const std::string& exceptions, ImportIdentity& identity,
                    std::string& error);

struct JournalRun {
    std::int32_t number = 0;  // its record number
    ImportIdentity identity;
    int state = 0;
    std::int32_t runDate = 0;
    std::int64_t startedAt = 0, endedAt = 0;
    std::int32_t entriesRead = 0, entriesPosted = 0;
    std::string station;
};
inline constexpr int kRunGoing = 0;
inline constexpr int kRunFinished = 1;
inline constexpr int kRunNeverStarted = 2;

// The runs that concern identity: the last finished run of the same import (any exceptions
// name) that posted an entry, and the last run of it under the same exceptions name that did not
// finish. The file is
// created when the store lacks it. error says what went wrong.
Status FindJournalRuns(RecordStore& store, const std::string& directory,
                       const ImportIdentity& identity, std::optional<JournalRun>& finished,
                       std::optional<JournalRun>& unfinished, std::string& error);

// The last run of the import at importPath under the exceptions name that did not finish,
// whatever the file holds now (to say what changed in a file that was to be taken up).
Status FindUnfinishedRunOf(RecordStore& store, const std::string& directory,
                           const std::string& importPath, const std::string& exceptions,
                           std::optional<JournalRun>& unfinished, std::string& error);

// Writes run (a new record when its number is 0, which it then gets) into the journal.
Status WriteJournalRun(RecordStore& store, const std::string& directory, JournalRun& run,
                       std::string& error);

// The point of run number run, written in a transaction of its own (a step of the store's
// group when one is open, so that it is stored with the entries) into the point file open on
// points (OpenJournalPoints); read back as none when the run never kept one.
Status OpenJournalPoints(RecordStore& store, const std::string& directory, Handle& points,
                         std::string& error);
Status WriteJournalPoint(RecordStore& store, Handle points, std::int32_t run,
                         const JournalPoint& point, std::string& error);
Status ReadJournalPoint(RecordStore& store, const std::string& directory, std::int32_t run,
                        std::optional<JournalPoint>& point, std::string& error);

// How a run read its import (RUNREADING, the same record number as its journal record): every
// option that changes what is read or how, by its name on the command line and its value as
// text. A run that goes on reads the rest of its import as its start was read; read otherwise,
// the entries of one run would be taken from two sheets, or stored in two character sets.
inline constexpr std::string_view kRunReadingFile = "RUNREADING";

// OFFSET SIZE DESCRIPTION
//      0    2 Count: the options kept
//      2    . each option: 2 bytes its name's length, the name, 2 bytes its value's length, the
//             value; zero bytes to the record's end
inline constexpr std::size_t kRunReadingLength = 8192;

struct RunReading {
    std::vector<std::pair<std::string, std::string>> options;  // in the order they were set
    void set(const std::string& name, const std::string& value);
    const std::string* find(const std::string& name) const;
};

FileSchema RunReadingSchema();

// The reading of run number run; written once, when the run begins, and read back as none for
// a run that kept none (one begun before the file existed). A reading too long for the record
// is refused with error.
Status WriteRunReading(RecordStore& store, const std::string& directory, std::int32_t run,
                       const RunReading& reading, std::string& error);
Status ReadRunReading(RecordStore& store, const std::string& directory, std::int32_t run,
                      std::optional<RunReading>& reading, std::string& error);

}  // namespace itpost
