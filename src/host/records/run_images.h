// What each entry of a run found before it wrote, so that a run can be taken back exactly. The
// host gathers the images of each step (an entry's transaction) as its writes go; a step's join
// its group when the step is kept and go when it is not, and the group's are stored with its
// commit, in the same transaction as its entries: what is kept is exactly what was posted, also
// after a kill (a lost group's images are lost with its entries) and a --resume (which numbers
// its steps on from the last one stored). A step outside groups is stored with its own commit.
//
// A step's images are one list of the records its writes touched, in the order written:
// - a record added: its key path 1 key (the bytes of its segments, in order) and the digest of
//   the record as added (taking the run back removes it, when it is still that record);
// - a record rewritten: what it was before (its before-image: the bytes the rewrite changed, as
//   they were), and the digest of the record as written, by which the undo tells a record
//   changed since (and knows the record the changes are put back into);
// - a record-number file's record written: the digest of the record as written, and for the
//   first write of the run to that record also the record as it was before. Only the run's first
//   and last writes of such a record tell anything (what it was before the run, what the run
//   left), so a group keeps one image of each, after its last step's.
// The digest tells a record that changed since from one that did not; it is no seal against
// someone who can write the records anyway. It is the XXH3 128-bit hash, a tenth of the time of
// a SHA-256 on a record, which builds before took (and their images keep).
// The store's record form is kept as it stands; nothing here knows what the records mean.
//
// Two host files hold them. RUNIMAGEGROUPS holds a record chain per group of steps, in records
// of 16 KiB that a group fills but for its last. RUNIMAGES, a record chain of 1 KiB parts per
// step, is what earlier builds kept: it is read as ever (a run begun there and gone on with here
// has its first steps there and the rest in RUNIMAGEGROUPS).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/endian.h"
#include "host/host.h"

namespace itpost {

class RecordStore;

inline constexpr std::string_view kRunImagesFile = "RUNIMAGES";
inline constexpr std::string_view kRunImageGroupsFile = "RUNIMAGEGROUPS";

// RUNIMAGES
// OFFSET SIZE DESCRIPTION
//      0    4 Run: the run's number in the journal
//      4    4 Step: the step of the run (an entry's transaction), counted from 1
//      8    2 Part: the record of the step's images (a long list takes several), from 0
//     10    2 Length: bytes of Data used
//     12 1012 Data: the step's list of images, cut into parts
// Key path 1: Run, Step, Part.
struct RunImageRecord {
    lei32 Run;
    lei32 Step;
    le16 Part;
    le16 Length;
    std::uint8_t Data[1012];
};
static_assert(sizeof(RunImageRecord) == 1024);

// RUNIMAGEGROUPS
// OFFSET  SIZE DESCRIPTION
//      0     4 Run: the run's number in the journal
//      4     4 Step: the last step the group holds
//      8     2 Part: the record of the group's images, from 0
//     10     2 Length: bytes of Data used
//     12 16372 Data: the group's images, cut into parts: a byte of form (1); the group's file
//              names (a byte of count, then each a byte of length and its bytes); then per step
//              its number and the bytes of its list (4 bytes each), and the list (the form is
//              told in run_images.cpp)
// Key path 1: Run, Step, Part.
struct RunImageGroupRecord {
    lei32 Run;
    lei32 Step;
    le16 Part;
    le16 Length;
    std::uint8_t Data[16372];
};
static_assert(sizeof(RunImageGroupRecord) == 16384);

FileSchema RunImagesSchema();
FileSchema RunImageGroupsSchema();

struct RecordImage {
    enum Kind : std::uint8_t { kAdded = 1, kRewritten = 2, kNumbered = 3 };
    Kind kind = kAdded;
    std::string file;         // the file's name (ICMASTER, ...)
    std::int32_t number = 0;  // kNumbered: the record's number
    // The record as it was: kRewritten as RUNIMAGES keeps it; kNumbered for the run's first
    // write (empty when there was no record).
    std::vector<std::uint8_t> before;
    // The bytes of key path 1's segments: kAdded; kRewritten as RUNIMAGEGROUPS keeps it.
    std::vector<std::uint8_t> key;
    // kRewritten as RUNIMAGEGROUPS keeps it: the places the write changed, each its offset and
    // length (two bytes each) and its bytes as they were, so that the record as it was is the
    // record as written with them put back.
    std::vector<std::uint8_t> changes;
    // The digest of the record as written (or added): as RUNIMAGES keeps it its SHA-256, as
    // RUNIMAGEGROUPS keeps it its XXH3 128-bit hash (the first 16 bytes, canonical form).
    std::array<std::uint8_t, 32> written{};
    bool sha256 = true;
};
struct StepImages {
    std::int32_t step = 0;
    std::vector<RecordImage> records;
};

// Whether record is still what image's write left.
bool IsAsWritten(const RecordImage& image, const void* record, std::size_t length);
// A record of schema with the key path 1 key of image's record (zero elsewhere), by which the
// record is read or removed.
std::vector<std::uint8_t> RecordToFind(const FileSchema& schema, const RecordImage& image);
// The record a rewrite found (its before-image), from the record as the rewrite left it, which
// IsAsWritten must have said current is.
std::vector<std::uint8_t> BeforeImage(const RecordImage& image,
                                      const std::vector<std::uint8_t>& current);

// The images of one run as it writes them: gathered a step at a time, stored a group at a time.
class RunImageWriter {
  public:
    RunImageWriter();
    ~RunImageWriter();
    RunImageWriter(const RunImageWriter&) = delete;
    RunImageWriter& operator=(const RunImageWriter&) = delete;

    // Opens the files (making them when the company has none yet) for run; the steps stored
    // before (a run gone on with) are numbered on from. error says what failed.
    Status open(RecordStore& store, const std::string& directory, std::int32_t run,
                std::string& error);
    bool isOpen() const;
    void close(RecordStore& store);

    // What a write of the step running now found and wrote. record is the record as written;
    // before the record as it was. schema must outlive the writer's group.
    void added(const FileSchema& schema, const std::uint8_t* record);
    void rewritten(const FileSchema& schema, const std::uint8_t* before,
                   const std::uint8_t* record);
    // A record-number file's record written: before is what it was (nullptr: no record there),
    // wanted only when needsBefore says the run has not kept it yet.
    bool needsBefore(const FileSchema& schema, std::int32_t number) const;
    void numbered(const FileSchema& schema, std::int32_t number, const std::uint8_t* before,
                  const std::uint8_t* record);

    // The step was kept: its images join the group (a step that wrote nothing is no step). Or
    // it was not: they go.
    void keepStep();
    void dropStep();
    // Adds the group's images (the steps kept since the last store) in the store's transaction
    // running now, or outside one as a transaction of their own (in a group, a step of it); the
    // group is then empty. Stored or not, what was gathered is gone, and the record-number
    // records whose before-image the group held count as kept only once groupStored says the
    // transaction was committed.
    Status store(RecordStore& store);
    void groupStored();
    // The group was not stored (rolled back, lost): what it and its steps held goes.
    void dropGroup();
    // The store's transaction ended (a group was committed): the next store looks first for
    // the key it adds, which tells a store that learns what a transaction read (PostgreSQL)
    // that the keys after it are free, so that the group's adds need not wait for answers.
    void transactionEnded();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// Every step of run that has images, in the order of the steps. Images that cannot be taken
// back exactly (damaged, or steps numbered twice by builds that each knew one file only) are
// refused with error.
Status ReadRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::vector<StepImages>& steps, std::string& error);

// Removes every image of run in one transaction; removed says how many records went.
Status DropRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::int64_t& removed, std::string& error);

}  // namespace itpost
