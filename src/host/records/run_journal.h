// The journal of posting runs, kept in the company's store beside its files (RUNJOURNAL, a
// record-number file of the host's, like COMPANYSET): which import each run posted, from which
// station and when, whether it finished, and its counters. A run is refused before anything is
// posted when the same import was posted to the end before (a second posting by mistake would
// post every entry again as an update of its item), or when a run of it under the same
// exceptions name did not finish; the user then says which is meant.
//
// An import is known by what it holds, not where it lies: its size, the SHA-256 of the whole
// file, a workbook's sheet (by its name), the SHA-256 of its field description file and its
// layout. A copy of a file posted before is the same import; a file changed anywhere and saved
// again is another one. Runs kept before the whole file was hashed are known by the SHA-256 of
// their first 64 KiB, which is kept for them.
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
//    512    1 Version: 1 the import is known by its whole content (0: by its first 64 KiB)
//    513   32 ContentDigest: SHA-256 of the whole import
//    545   64 Sheet: a workbook's sheet, by its name
//    609   32 User: the login name of the run's user
//    641   64 HostName: the host name of the station
//    705   48 ClientAddress: the station's address as a PostgreSQL server sees it
//    753    4 EntriesCreated: posted entries that created their item
//    757    4 EntriesRejected
//    761    4 EntriesNoted: posted entries with notes in the report
//    765    1 EndKind: how the run ended (kEnd*)
//    766    1 EndSignal: the signal that stopped it, when one did
//    767    1 Trial: 1 a trial, which kept nothing
//    768    2 Resumes: the times it was gone on with
//    770    8 UndoneAt: when its undo ended (0: never undone)
//    778    1 UndoState: kUndo*
//    779    4 UndoStep: the undo's point, the last step it undid (0: none yet)
//    783    1 ImagesPruned: 1 its before-images were dropped
//    784    4 UndoRemoved: records the undo removed
//    788    4 UndoPutBack: records the undo put back as they were
//    792    4 UndoLeft: items the undo left, changed since the run
//    796    4 UndoItemsRemoved: items (masters) the undo removed
//    800    4 UndoTangibleRemoved: of them Tangible
//    804    8 PrunedAt: when the before-images were dropped
//    812  212 reserved
// A record of 512 bytes (kept before the fields from offset 512 on) reads with them zero.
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
    std::uint8_t Version;
    std::uint8_t ContentDigest[32];
    Text<63> Sheet;
    Text<31> User;
    Text<63> HostName;
    Text<47> ClientAddress;
    lei32 EntriesCreated;
    lei32 EntriesRejected;
    lei32 EntriesNoted;
    std::uint8_t EndKind;
    std::uint8_t EndSignal;
    std::uint8_t Trial;
    le16 Resumes;
    lei64 UndoneAt;
    std::uint8_t UndoState;
    lei32 UndoStep;
    std::uint8_t ImagesPruned;
    lei32 UndoRemoved;
    lei32 UndoPutBack;
    lei32 UndoLeft;
    lei32 UndoItemsRemoved;
    lei32 UndoTangibleRemoved;
    lei64 PrunedAt;
    std::uint8_t reserved[212];
};
static_assert(sizeof(RunJournalRecord) == 1024);
static_assert(offsetof(RunJournalRecord, Version) == 512);
static_assert(offsetof(RunJournalRecord, EntriesCreated) == 753);
static_assert(offsetof(RunJournalRecord, UndoRemoved) == 784);
static_assert(offsetof(RunJournalRecord, reserved) == 812);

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
    std::array<std::uint8_t, 32> head{};     // SHA-256 of its first 64 KiB
    std::array<std::uint8_t, 32> content{};  // SHA-256 of all of it
    bool whole = false;  // content is known (a run kept before it was has only head)
    std::string sheet;   // a workbook's sheet by its name (empty: not a workbook)
    std::array<std::uint8_t, 32> fields{};
    std::uint8_t layout = 0;
    std::string exceptions;
    std::int64_t modified = 0;  // the import's modification time (ns); not part of what it is
    bool sameImport(const ImportIdentity& other) const {
        if (size != other.size || fields != other.fields || layout != other.layout ||
            sheet != other.sheet)
            return false;
        return whole && other.whole ? content == other.content : head == other.head;
    }
};

// Reads what identifies the import (and the field description file, when one is named) in one
// pass over the file; false with error when a file cannot be read. firstNulLine, when given, is
// set to the line (counted from 1) of the import's first NUL byte, 0 when it holds none.
bool IdentifyImport(const std::string& importPath, const std::string& fieldsPath,
                    std::uint8_t layout, const std::string& exceptions, ImportIdentity& identity,
                    std::string& error, long* firstNulLine = nullptr);

// Who runs this process (the login name) and on which host (its name), for the journal.
std::string StationUser();
std::string StationHostName();

// The hex text of a digest, the first `digits` of it.
std::string DigestText(const std::array<std::uint8_t, 32>& digest, std::size_t digits = 64);

// How a run ended, as far as the journal knows.
inline constexpr int kEndUnknown = 0;      // it never said (killed, or still running)
inline constexpr int kEndFinished = 1;     // its import was read to the end
inline constexpr int kEndInterrupted = 2;  // a stop signal (EndSignal says which)
inline constexpr int kEndFailed = 3;       // a failure of the store, a file or the import
inline constexpr int kEndMaxRejects = 4;   // --max-rejects
inline constexpr int kEndRefused = 5;      // it could not start

// Where an undo of the run stands.
inline constexpr int kUndoNone = 0;
inline constexpr int kUndoGoing = 1;    // begun, and stopped before its end
inline constexpr int kUndoDone = 2;     // every record put back
inline constexpr int kUndoPartial = 3;  // put back but for the items changed since, named

struct JournalRun {
    std::int32_t number = 0;  // its record number
    ImportIdentity identity;
    int state = 0;
    std::int32_t runDate = 0;
    std::int64_t startedAt = 0, endedAt = 0;
    std::int32_t entriesRead = 0, entriesPosted = 0;
    std::string station;
    std::string user, hostName, clientAddress;
    std::int32_t entriesCreated = 0, entriesRejected = 0, entriesNoted = 0;
    int endKind = kEndUnknown;
    int endSignal = 0;
    bool trial = false;
    int resumes = 0;
    std::int64_t undoneAt = 0;
    int undoState = kUndoNone;
    std::int32_t undoStep = 0;
    bool imagesPruned = false;
    std::int32_t undoRemoved = 0, undoPutBack = 0, undoLeft = 0;
    std::int32_t undoItemsRemoved = 0, undoTangibleRemoved = 0;
    std::int64_t prunedAt = 0;
};
inline constexpr int kRunGoing = 0;
inline constexpr int kRunFinished = 1;
inline constexpr int kRunNeverStarted = 2;

// Every run of the journal in the order of their numbers (the file made when missing).
Status ReadJournalRuns(RecordStore& store, const std::string& directory,
                       std::vector<JournalRun>& runs, std::string& error);
// One run by its number; none when the journal has no such run.
Status ReadJournalRun(RecordStore& store, const std::string& directory, std::int32_t number,
                      std::optional<JournalRun>& run, std::string& error);

// The runs that concern identity: the last finished run of the same import (any exceptions
// name) that posted an entry and was not undone, the last run of it under the same exceptions
// name that did not finish, and the last one under another exceptions name that did not finish
// (elsewhere) with no finished run of the import after it. Trials are none of them. The file is
// created when the store lacks it. error says what went wrong.
Status FindJournalRuns(RecordStore& store, const std::string& directory,
                       const ImportIdentity& identity, std::optional<JournalRun>& finished,
                       std::optional<JournalRun>& unfinished, std::string& error,
                       std::optional<JournalRun>* elsewhere = nullptr);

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
