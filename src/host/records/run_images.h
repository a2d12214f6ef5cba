// What each entry of a run found before it wrote (RUNIMAGES, a keyed file of the host's beside
// the run journal), so that a run can be taken back exactly. The host keeps them in the entry's
// own step, with the entry's writes: what is kept is exactly what was posted, also after a kill
// (the images of a lost group are lost with its entries) and a --resume (which numbers its steps
// on from the last one stored).
//
// A step's images are one list of the records its writes touched, in the order written:
// - a record added: its key path 1 key (the bytes of its segments, in order) and the SHA-256 of
//   the record as added (taking the run back removes it, when it is still that record);
// - a record rewritten: the record as it was before (its before-image), and the SHA-256 of the
//   record as written, by which the undo tells a record changed since;
// - a record-number file's record written: the SHA-256 of the record as written, and for the
//   first write of the run to that record also the record as it was before.
// The store's record form is kept as it stands; nothing here knows what the records mean.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/endian.h"
#include "host/host.h"

namespace itpost {

class RecordStore;

inline constexpr std::string_view kRunImagesFile = "RUNIMAGES";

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

FileSchema RunImagesSchema();

struct RecordImage {
    enum Kind : std::uint8_t { kAdded = 1, kRewritten = 2, kNumbered = 3 };
    Kind kind = kAdded;
    std::string file;                        // the file's name (ICMASTER, ...)
    std::int32_t number = 0;                 // kNumbered: the record's number
    std::vector<std::uint8_t> before;        // kRewritten; kNumbered when the run's first write
    std::vector<std::uint8_t> key;           // kAdded: the bytes of key path 1's segments
    std::array<std::uint8_t, 32> written{};  // SHA-256 of the record as written (or added)
};

struct StepImages {
    std::int32_t step = 0;
    std::vector<RecordImage> records;
};

// SHA-256 of a record's bytes.
std::array<std::uint8_t, 32> RecordDigest(const void* record, std::size_t length);

// The bytes of the segments of schema's key path 1 in record, and a record of the schema's
// length holding them (zero elsewhere), by which the record can be read or removed.
std::vector<std::uint8_t> KeyBytes(const FileSchema& schema, const std::uint8_t* record);
std::vector<std::uint8_t> RecordOfKey(const FileSchema& schema,
                                      const std::vector<std::uint8_t>& key);

// The images of one run as it writes them, a step at a time.
class RunImageWriter {
  public:
    // Opens the file (making it when the company has none yet) for run; the steps stored before
    // (a run gone on with) are numbered on from. error says what failed.
    Status open(RecordStore& store, const std::string& directory, std::int32_t run,
                std::string& error);
    bool isOpen() const { return handle_ != kNoHandle; }
    // The images of the next step, added in the store's transaction running now.
    Status write(RecordStore& store, const std::vector<RecordImage>& records);
    // The store's transaction ended (a group was committed): the next write looks first for the
    // key it adds, which tells a store that learns what a transaction read (PostgreSQL) that
    // the keys after it are free, so that the group's adds need not wait for answers.
    void transactionEnded() { look_ = true; }
    void close(RecordStore& store);

  private:
    bool look_ = true;
    Handle handle_ = kNoHandle;
    std::int32_t run_ = 0;
    std::int32_t step_ = 0;
};

// Every step of run that has images, in the order of the steps.
Status ReadRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::vector<StepImages>& steps, std::string& error);

// Removes every image of run in one transaction; removed says how many records went.
Status DropRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::int64_t& removed, std::string& error);

}  // namespace itpost
