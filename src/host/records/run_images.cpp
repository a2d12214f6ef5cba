#include "host/records/run_images.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "host/records/store.h"

namespace itpost {

namespace {

constexpr std::uint8_t kGroupForm = 1;    // the form of a group's images, its first byte
constexpr std::size_t kStepDigest = 32;   // RUNIMAGES: a record's SHA-256
constexpr std::size_t kGroupDigest = 16;  // RUNIMAGEGROUPS: its XXH3 128-bit hash
// Places a rewrite changed that are fewer bytes apart than this are kept as one.
constexpr std::size_t kChangeGap = 4;

std::string PathOf(const std::string& directory, std::string_view file) {
    return directory + "/" + std::string(file);
}

std::string Failed(const RecordStore& store, const char* what, Status status) {
    return std::string("cannot ") + what + " the before-images (" + std::string(kRunImagesFile) +
           ", " + std::string(kRunImageGroupsFile) + ") (status " + std::to_string(status) + ")" +
           (store.lastError().empty() ? "" : ": " + store.lastError());
}

Status OpenFile(RecordStore& store, const std::string& directory, std::string_view file, Handle& h,
                std::string& error) {
    store.declare(RunImagesSchema());
    store.declare(RunImageGroupsSchema());
    Status status = st::kOk;
    store.openKeyed(status, PathOf(directory, file), 1, h);
    if (status == st::kFileNotFound) {
        status = store.createFiles(directory);
        if (status == st::kOk) store.openKeyed(status, PathOf(directory, file), 1, h);
    }
    if (status != st::kOk) error = Failed(store, "open", status);
    return status;
}

void Put16(std::vector<std::uint8_t>& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
// A number in as many bytes as it needs: seven bits each, the lowest first, the high bit of
// every byte but the last set.
void PutVar(std::vector<std::uint8_t>& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(n));
}
std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return n;
}

// A step's list in the form of RUNIMAGES: per image its kind, its file's name (a byte of length
// first), the record's number, the before-image and the added record's key (two bytes of length
// first, each) and the digest of the record written.
// Reads bytes from the start, refusing to go past their end.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool sound = true;
    bool need(std::size_t n) {
        sound = sound && at + n <= bytes.size();
        return sound;
    }
    std::uint8_t byte() { return need(1) ? bytes[at++] : 0; }
    std::size_t u16() {
        if (!need(2)) return 0;
        const std::size_t n = bytes[at] | (static_cast<std::size_t>(bytes[at + 1]) << 8);
        at += 2;
        return n;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        const std::uint32_t n = Get32(bytes.data() + at);
        at += 4;
        return n;
    }
    std::size_t var() {
        std::size_t n = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const std::uint8_t b = byte();
            n |= static_cast<std::size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return n;
        }
        sound = false;
        return 0;
    }
    void take(std::size_t n, std::vector<std::uint8_t>& out) {
        if (!need(n)) return;
        out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    void take(std::size_t n, std::string& out) {
        if (!need(n)) return;
        out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    void digest(std::size_t n, RecordImage& r) {
        if (!need(n)) return;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, r.written.begin());
        r.sha256 = n == kStepDigest;
        at += n;
    }
    bool done() const { return at >= bytes.size(); }
};

bool DecodeStep(const std::vector<std::uint8_t>& bytes, std::vector<RecordImage>& records) {
    Reader in{bytes};
    while (in.sound && !in.done()) {
        RecordImage r;
        r.kind = static_cast<RecordImage::Kind>(in.byte());
        in.take(in.byte(), r.file);
        r.number = static_cast<std::int32_t>(in.u32());
        in.take(in.u16(), r.before);
        in.take(in.u16(), r.key);
        in.digest(kStepDigest, r);
        records.push_back(std::move(r));
    }
    return in.sound;
}

// A group's images in the form of RUNIMAGEGROUPS (the header of run_images.h): a byte of form
// (1); the group's file names (a byte of count, then each a byte of length and its bytes); then
// its steps, numbered on to the last step of the group (its records' Step), each the length of
// its list and the list. Lengths, counts and offsets take as many bytes as they need (seven bits
// each, the lowest first). Per image: a byte of its kind (the top two bits) and the index of its
// file's name; for a record added or rewritten, its key path 1 key (a byte of the bytes it shares
// with the key of the step's image before it, then the length of the rest and the rest); for one
// rewritten, the count of places the write changed, each its offset, its length and its bytes as
// they were; for a record-number file's record, its number (4 bytes) and what it was before the
// run (its length first; none when an earlier group kept it); and the XXH3 128-bit hash of the
// record as written (16 bytes).
bool DecodeGroup(const std::vector<std::uint8_t>& bytes, std::int32_t last,
                 std::vector<StepImages>& steps) {
    Reader in{bytes};
    if (in.byte() != kGroupForm) return false;
    std::vector<std::string> files(in.byte());
    for (std::string& f : files) in.take(in.byte(), f);
    const std::size_t from = steps.size();
    while (in.sound && !in.done()) {
        StepImages s;
        const std::size_t listed = in.var();
        if (!in.need(listed)) break;
        const std::size_t end = in.at + listed;
        std::vector<std::uint8_t> lastKey, rest;
        while (in.sound && in.at < end) {
            RecordImage r;
            const std::uint8_t head = in.byte();
            r.kind = static_cast<RecordImage::Kind>(head >> 6);
            if (r.kind != RecordImage::kAdded && r.kind != RecordImage::kRewritten &&
                r.kind != RecordImage::kNumbered)
                return false;
            const std::size_t file = head & 0x3F;
            if (file >= files.size()) return false;
            r.file = files[file];
            if (r.kind == RecordImage::kNumbered) {
                r.number = static_cast<std::int32_t>(in.u32());
                in.take(in.var(), r.before);
            } else {
                const std::size_t shared = in.byte();
                if (shared > lastKey.size()) return false;
                in.take(in.var(), rest);
                r.key.assign(lastKey.begin(),
                             lastKey.begin() + static_cast<std::ptrdiff_t>(shared));
                r.key.insert(r.key.end(), rest.begin(), rest.end());
                lastKey = r.key;
            }
            if (r.kind == RecordImage::kRewritten) {
                const std::size_t places = in.var();
                for (std::size_t i = 0; i < places && in.sound; ++i) {
                    const std::size_t offset = in.var(), n = in.var();
                    if (offset > 0xFFFF || n > 0xFFFF || !in.need(n)) return false;
                    Put16(r.changes, offset);
                    Put16(r.changes, n);
                    r.changes.insert(r.changes.end(),
                                     in.bytes.begin() + static_cast<std::ptrdiff_t>(in.at),
                                     in.bytes.begin() + static_cast<std::ptrdiff_t>(in.at + n));
                    in.at += n;
                }
            }
            in.digest(kGroupDigest, r);
            s.records.push_back(std::move(r));
        }
        if (!in.sound || in.at != end) return false;
        steps.push_back(std::move(s));
    }
    if (!in.sound || steps.size() == from) return false;
    std::int32_t step = last - static_cast<std::int32_t>(steps.size() - from);
    for (std::size_t i = from; i < steps.size(); ++i) steps[i].step = ++step;
    return steps[from].step > 0;
}

// A record of schema's length holding key, the bytes of its key path 1's segments (zero
// elsewhere), by which the record can be read or removed.
std::vector<std::uint8_t> RecordOfKey(const FileSchema& schema,
                                      const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> record(schema.recordLength, 0);
    std::size_t at = 0;
    if (schema.keyPaths.empty()) return record;
    for (const KeySegment& k : schema.keyPaths[0]) {
        if (at + k.size > key.size() || k.offset + k.size > record.size()) break;
        std::copy_n(key.begin() + static_cast<std::ptrdiff_t>(at), k.size,
                    record.begin() + k.offset);
        at += k.size;
    }
    return record;
}

template <typename Record>
Record KeyOf(std::int32_t run, std::int32_t step, std::uint16_t part) {
    Record r{};
    r.Run = run;
    r.Step = step;
    r.Part = part;
    return r;
}

// The last step of run stored in h's file (0: none).
template <typename Record>
Status LastStep(RecordStore& store, Handle h, std::int32_t run, std::int32_t& step) {
    step = 0;
    Record r = KeyOf<Record>(run + 1, 0, 0);
    Status status = st::kOk;
    store.read(status, h, &r, kReadAtOrAfter);
    if (status == st::kNotFound)
        store.read(status, h, &r, kReadLast);
    else if (status == st::kOk)
        store.read(status, h, &r, kReadPrevious);
    if (status == st::kOk && r.Run.get() == run) step = r.Step.get();
    return status == st::kNotFound ? st::kOk : status;
}

// Adds bytes under (run, step) as parts of Record; with look, first makes sure no part 0 is
// there (which also tells the store what is free after it).
template <typename Record>
Status AddParts(RecordStore& store, Handle h, std::int32_t run, std::int32_t step,
                const std::uint8_t* bytes, std::size_t size, bool look) {
    constexpr std::size_t kPart = sizeof(Record::Data);
    Status status = st::kOk;
    if (look) {
        Record probe = KeyOf<Record>(run, step, 0);
        store.read(status, h, &probe, kReadExact);
        if (status == st::kOk) return st::kDuplicateKey;  // the step's images are there
        if (status != st::kNotFound) return status;
        status = st::kOk;
    }
    for (std::size_t at = 0, part = 0; status == st::kOk && (at < size || part == 0);
         at += kPart, ++part) {
        Record r = KeyOf<Record>(run, step, static_cast<std::uint16_t>(part));
        const std::size_t n = std::min(kPart, size - at);
        r.Length = static_cast<std::uint16_t>(n);
        if (n) std::memcpy(r.Data, bytes + at, n);
        store.add(status, h, &r);
    }
    return status;
}

// Every part of run in h's file, each chain's parts (one Step) joined: chains holds (step,
// bytes) in the order of the steps.
template <typename Record>
Status ReadChains(RecordStore& store, Handle h, std::int32_t run,
                  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>& chains) {
    Record r = KeyOf<Record>(run, 0, 0);
    Status status = st::kOk;
    for (store.read(status, h, &r, kReadAtOrAfter); status == st::kOk && r.Run.get() == run;
         store.read(status, h, &r, kReadNext)) {
        if (chains.empty() || chains.back().first != r.Step.get())
            chains.push_back({r.Step.get(), {}});
        const std::size_t n = std::min<std::size_t>(r.Length.get(), sizeof r.Data);
        chains.back().second.insert(chains.back().second.end(), r.Data, r.Data + n);
    }
    return status == st::kNotFound ? st::kOk : status;
}

template <typename Record>
Status DropRun(RecordStore& store, Handle h, std::int32_t run, std::int64_t& removed) {
    Record r = KeyOf<Record>(run, 0, 0);
    Status status = st::kOk;
    for (store.read(status, h, &r, kReadAtOrAfter); status == st::kOk && r.Run.get() == run;
         store.read(status, h, &r, kReadAtOrAfter)) {
        store.remove(status, h, &r);
        if (status != st::kOk) return status;
        ++removed;
    }
    return status == st::kNotFound ? st::kOk : status;
}

std::array<std::uint8_t, 32> Sha256(const void* record, std::size_t length) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int n = 0;
    EVP_Digest(record, length, digest.data(), &n, EVP_sha256(), nullptr);
    return digest;
}

void Xxh128(const void* record, std::size_t length, std::uint8_t* out) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(record, length));
    static_assert(sizeof canonical.digest == kGroupDigest);
    std::memcpy(out, canonical.digest, kGroupDigest);
}

}  // namespace

namespace {
// Both files are keyed by run, step and part.
FileSchema ChainSchema(std::string_view name, std::uint16_t length) {
    return FileSchema{
        std::string(name),
        length,
        false,
        {{{0, 4, KeyKind::kInt32}, {4, 4, KeyKind::kInt32}, {8, 2, KeyKind::kUInt16}}}};
}
}  // namespace

FileSchema RunImagesSchema() {
    return ChainSchema(kRunImagesFile, sizeof(RunImageRecord));
}

FileSchema RunImageGroupsSchema() {
    return ChainSchema(kRunImageGroupsFile, sizeof(RunImageGroupRecord));
}

bool IsAsWritten(const RecordImage& image, const void* record, std::size_t length) {
    if (image.sha256) return Sha256(record, length) == image.written;
    std::uint8_t digest[kGroupDigest];
    Xxh128(record, length, digest);
    return std::equal(digest, digest + kGroupDigest, image.written.begin());
}

std::vector<std::uint8_t> RecordToFind(const FileSchema& schema, const RecordImage& image) {
    if (image.kind == RecordImage::kRewritten && image.key.empty()) return image.before;
    return RecordOfKey(schema, image.key);
}

std::vector<std::uint8_t> BeforeImage(const RecordImage& image,
                                      const std::vector<std::uint8_t>& current) {
    if (!image.before.empty()) return image.before;  // as RUNIMAGES keeps it
    std::vector<std::uint8_t> record = current;
    const std::vector<std::uint8_t>& c = image.changes;
    for (std::size_t at = 0; at + 4 <= c.size();) {
        const std::size_t offset = c[at] | (static_cast<std::size_t>(c[at + 1]) << 8);
        const std::size_t n = c[at + 2] | (static_cast<std::size_t>(c[at + 3]) << 8);
        at += 4;
        if (at + n > c.size() || offset + n > record.size()) return {};
        std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(at), n,
                    record.begin() + static_cast<std::ptrdiff_t>(offset));
        at += n;
    }
    return record;
}

// ---- The writer

struct RunImageWriter::State {
    // A record-number file's record the steps wrote: what it was before the run (when this
    // group is the first to keep it) and what was last written.
    struct Numbered {
        const FileSchema* schema = nullptr;
        std::int32_t number = 0;
        bool withBefore = false;
        std::vector<std::uint8_t> before;  // empty: no record was there
        std::vector<std::uint8_t> last;
    };

    Handle groups = kNoHandle;
    bool look = true;
    bool broken = false;  // more files than a group can name
    std::int32_t run = 0;
    std::int32_t step = 0;  // the last step numbered

    std::vector<const FileSchema*> files;    // the group's file names, by index
    std::vector<std::uint8_t> stepList;      // the images of the step going on
    std::vector<std::uint8_t> key, lastKey;  // the key written, the step's written before it
    // The record-number records the step wrote, the first stepNumbered of them (the rest are
    // kept for their room).
    std::vector<Numbered> numberedOfStep;
    std::size_t stepNumbered = 0;
    std::vector<std::uint8_t> groupLists;  // the lists of the steps kept since the last store
    std::vector<std::size_t> groupSteps;   // the length of each
    std::vector<Numbered> groupNumbered;
    std::set<std::pair<std::string, std::int32_t>> keptBefore, storedBefore;

    // As made, for run: nothing gathered, nothing kept.
    void reset(std::int32_t forRun) {
        look = true;
        broken = false;
        run = forRun;
        step = 0;
        clearStep();
        clearGroup();
        keptBefore.clear();
    }
    void clearStep() {
        stepList.clear();
        lastKey.clear();
        stepNumbered = 0;
    }
    void clearGroup() {
        groupLists.clear();
        groupSteps.clear();
        groupNumbered.clear();
        storedBefore.clear();
        if (stepList.empty()) files.clear();
    }

    void put(std::vector<std::uint8_t>& out, RecordImage::Kind kind, const FileSchema& schema) {
        std::size_t i = 0;
        while (i < files.size() && files[i] != &schema) ++i;
        if (i == files.size()) files.push_back(&schema);
        if (i > 0x3F) broken = true;
        out.push_back(static_cast<std::uint8_t>(kind << 6 | (i & 0x3F)));
    }
    // Record's key path 1 key, by the bytes it shares with the step's key before (an item's
    // records share its ID) and the rest.
    void putKey(std::vector<std::uint8_t>& out, const FileSchema& schema,
                const std::uint8_t* record) {
        key.clear();
        if (!schema.keyPaths.empty())
            for (const KeySegment& k : schema.keyPaths[0])
                key.insert(key.end(), record + k.offset, record + k.offset + k.size);
        const std::size_t most = std::min({key.size(), lastKey.size(), std::size_t{255}});
        const auto shared = static_cast<std::size_t>(
            std::mismatch(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(most),
                          lastKey.begin())
                .first -
            key.begin());
        out.push_back(static_cast<std::uint8_t>(shared));
        PutVar(out, key.size() - shared);
        out.insert(out.end(), key.begin() + static_cast<std::ptrdiff_t>(shared), key.end());
        std::swap(key, lastKey);
    }
    static void putDigest(std::vector<std::uint8_t>& out, const std::uint8_t* record,
                          std::size_t n) {
        out.resize(out.size() + kGroupDigest);
        Xxh128(record, n, out.data() + out.size() - kGroupDigest);
    }
    static Numbered* find(Numbered* from, Numbered* to, const FileSchema& schema,
                          std::int32_t number) {
        for (Numbered* n = from; n != to; ++n)
            if (n->schema == &schema && n->number == number) return n;
        return nullptr;
    }
};

RunImageWriter::RunImageWriter() : s_(std::make_unique<State>()) {}
RunImageWriter::~RunImageWriter() = default;

bool RunImageWriter::isOpen() const {
    return s_->groups != kNoHandle;
}

Status RunImageWriter::open(RecordStore& store, const std::string& directory, std::int32_t run,
                            std::string& error) {
    close(store);
    s_->reset(run);
    // The steps go on from the last one stored, in either file (a run begun by an earlier build
    // has its first steps in RUNIMAGES).
    Handle legacy = kNoHandle;
    Status status = OpenFile(store, directory, kRunImagesFile, legacy, error);
    std::int32_t before = 0, grouped = 0;
    if (status == st::kOk) {
        status = LastStep<RunImageRecord>(store, legacy, run, before);
        Status ignored = st::kOk;
        store.close(ignored, legacy);
    }
    if (status == st::kOk)
        status = OpenFile(store, directory, kRunImageGroupsFile, s_->groups, error);
    if (status == st::kOk) status = LastStep<RunImageGroupRecord>(store, s_->groups, run, grouped);
    if (status != st::kOk) {
        if (error.empty()) error = Failed(store, "read", status);
        close(store);
        return status;
    }
    s_->step = std::max(before, grouped);
    return st::kOk;
}

void RunImageWriter::close(RecordStore& store) {
    Status ignored = st::kOk;
    if (s_->groups != kNoHandle) store.close(ignored, s_->groups);
    s_->groups = kNoHandle;
}

void RunImageWriter::added(const FileSchema& schema, const std::uint8_t* record) {
    State& s = *s_;
    s.put(s.stepList, RecordImage::kAdded, schema);
    s.putKey(s.stepList, schema, record);
    s.putDigest(s.stepList, record, schema.recordLength);
}

void RunImageWriter::rewritten(const FileSchema& schema, const std::uint8_t* before,
                               const std::uint8_t* record) {
    State& s = *s_;
    std::vector<std::uint8_t>& out = s.stepList;
    s.put(out, RecordImage::kRewritten, schema);
    s.putKey(out, schema, record);
    // The places the rewrite changed, with their bytes as they were.
    std::vector<std::pair<std::size_t, std::size_t>> places;
    const std::size_t n = schema.recordLength;
    for (std::size_t at = 0; at < n;) {
        at = static_cast<std::size_t>(std::mismatch(before + at, before + n, record + at).first -
                                      before);
        if (at >= n) break;
        std::size_t end = at + 1;
        for (std::size_t i = end, same = 0; i < n && same < kChangeGap; ++i) {
            if (before[i] == record[i]) {
                ++same;
            } else {
                same = 0;
                end = i + 1;
            }
        }
        places.emplace_back(at, end);
        at = end;
    }
    PutVar(out, places.size());
    for (const auto& [from, to] : places) {
        PutVar(out, from);
        PutVar(out, to - from);
        out.insert(out.end(), before + from, before + to);
    }
    s.putDigest(out, record, n);
}

bool RunImageWriter::needsBefore(const FileSchema& schema, std::int32_t number) const {
    const State& s = *s_;
    if (s.keptBefore.count({schema.name, number})) return false;
    for (std::size_t i = 0; i < s.stepNumbered; ++i) {
        const State::Numbered& n = s.numberedOfStep[i];
        if (n.schema == &schema && n.number == number && n.withBefore) return false;
    }
    for (const State::Numbered& n : s.groupNumbered)
        if (n.schema == &schema && n.number == number && n.withBefore) return false;
    return true;
}

void RunImageWriter::numbered(const FileSchema& schema, std::int32_t number,
                              const std::uint8_t* before, const std::uint8_t* record) {
    State& s = *s_;
    State::Numbered* n = State::find(s.numberedOfStep.data(),
                                     s.numberedOfStep.data() + s.stepNumbered, schema, number);
    if (!n) {
        if (s.stepNumbered == s.numberedOfStep.size()) s.numberedOfStep.emplace_back();
        n = &s.numberedOfStep[s.stepNumbered++];
        n->schema = &schema;
        n->number = number;
        n->withBefore = false;
        n->before.clear();
    }
    if (!n->withBefore && needsBefore(schema, number)) {
        n->withBefore = true;
        if (before) n->before.assign(before, before + schema.recordLength);
    }
    n->last.assign(record, record + schema.recordLength);
}

void RunImageWriter::keepStep() {
    State& s = *s_;
    if (s.stepList.empty() && s.stepNumbered == 0) return;
    ++s.step;
    s.groupSteps.push_back(s.stepList.size());
    s.groupLists.insert(s.groupLists.end(), s.stepList.begin(), s.stepList.end());
    for (std::size_t i = 0; i < s.stepNumbered; ++i) {
        State::Numbered& n = s.numberedOfStep[i];
        State::Numbered* g =
            State::find(s.groupNumbered.data(), s.groupNumbered.data() + s.groupNumbered.size(),
                        *n.schema, n.number);
        if (!g) {
            g = &s.groupNumbered.emplace_back();
            g->schema = n.schema;
            g->number = n.number;
        }
        if (!g->withBefore && n.withBefore) {
            g->withBefore = true;
            g->before.swap(n.before);
        }
        g->last.swap(n.last);
    }
    s.clearStep();
}

void RunImageWriter::dropStep() {
    s_->clearStep();
}

Status RunImageWriter::store(RecordStore& store) {
    State& s = *s_;
    if (s.groupSteps.empty()) return st::kOk;
    // The record-number records the group wrote, once each, after its last step's images.
    std::vector<std::uint8_t> numbered;
    for (const State::Numbered& n : s.groupNumbered) {
        s.put(numbered, RecordImage::kNumbered, *n.schema);
        Put32(numbered, static_cast<std::uint32_t>(n.number));
        PutVar(numbered, n.before.size());
        numbered.insert(numbered.end(), n.before.begin(), n.before.end());
        s.putDigest(numbered, n.last.data(), n.last.size());
        if (n.withBefore) s.storedBefore.insert({n.schema->name, n.number});
    }
    s.groupSteps.back() += numbered.size();
    s.groupLists.insert(s.groupLists.end(), numbered.begin(), numbered.end());

    std::vector<std::uint8_t> bytes;
    bytes.reserve(s.groupLists.size() + 3 * s.groupSteps.size() + 16 * s.files.size() + 2);
    bytes.push_back(kGroupForm);
    bytes.push_back(static_cast<std::uint8_t>(s.files.size()));
    for (const FileSchema* f : s.files) {
        bytes.push_back(static_cast<std::uint8_t>(f->name.size()));
        bytes.insert(bytes.end(), f->name.begin(), f->name.end());
    }
    std::size_t at = 0;
    for (const std::size_t n : s.groupSteps) {
        PutVar(bytes, n);
        bytes.insert(bytes.end(), s.groupLists.begin() + static_cast<std::ptrdiff_t>(at),
                     s.groupLists.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    const bool look = s.look || !store.inTransaction();
    s.look = !store.inTransaction();
    std::set<std::pair<std::string, std::int32_t>> stored = std::move(s.storedBefore);
    s.clearGroup();
    s.storedBefore = std::move(stored);
    if (s.broken) return st::kGeneralFailure;
    // Outside a step they are one of their own: in a group a step of it (a store may begin the
    // group's transaction only with its next step), else a transaction of their own.
    const bool own = !store.inTransaction();
    if (own)
        if (const Status began = store.begin()) return began;
    const Status status = AddParts<RunImageGroupRecord>(store, s.groups, s.run, s.step,
                                                        bytes.data(), bytes.size(), look);
    if (!own) return status;
    if (status != st::kOk) {
        store.abort();
        return status;
    }
    return store.commit();
}

void RunImageWriter::groupStored() {
    s_->keptBefore.insert(s_->storedBefore.begin(), s_->storedBefore.end());
    s_->storedBefore.clear();
}

void RunImageWriter::dropGroup() {
    s_->clearStep();
    s_->clearGroup();
}

void RunImageWriter::transactionEnded() {
    s_->look = true;
}

// ---- Reading and dropping

Status ReadRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::vector<StepImages>& steps, std::string& error) {
    steps.clear();
    Handle legacy = kNoHandle, groups = kNoHandle;
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> stepChains, groupChains;
    Status status = OpenFile(store, directory, kRunImagesFile, legacy, error);
    if (status == st::kOk) status = OpenFile(store, directory, kRunImageGroupsFile, groups, error);
    if (status == st::kOk) status = ReadChains<RunImageRecord>(store, legacy, run, stepChains);
    if (status == st::kOk)
        status = ReadChains<RunImageGroupRecord>(store, groups, run, groupChains);
    Status ignored = st::kOk;
    if (legacy != kNoHandle) store.close(ignored, legacy);
    if (groups != kNoHandle) store.close(ignored, groups);
    if (status != st::kOk) {
        if (error.empty()) error = Failed(store, "read", status);
        return status;
    }
    bool sound = true;
    for (auto& [step, bytes] : stepChains) {
        StepImages s;
        s.step = step;
        sound = sound && DecodeStep(bytes, s.records);
        steps.push_back(std::move(s));
    }
    for (auto& [last, bytes] : groupChains) sound = sound && DecodeGroup(bytes, last, steps);
    if (!sound) {
        error = "the before-images of run " + std::to_string(run) + " are damaged";
        return st::kInvalidData;
    }
    // Steps numbered twice (a run gone on with by a build that knew only one of the files)
    // cannot be put in their order: such a run is not taken back at all.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const StepImages& a, const StepImages& b) { return a.step < b.step; });
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i].step == steps[i - 1].step) {
            error = "the before-images of run " + std::to_string(run) + " number step " +
                    std::to_string(steps[i].step) +
                    " twice (the run was gone on with by another build of itpost), so the order "
                    "of its entries is not known and it cannot be taken back";
            steps.clear();
            return st::kInvalidData;
        }
    return st::kOk;
}

Status DropRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::int64_t& removed, std::string& error) {
    removed = 0;
    Handle legacy = kNoHandle, groups = kNoHandle;
    Status status = OpenFile(store, directory, kRunImagesFile, legacy, error);
    if (status == st::kOk) status = OpenFile(store, directory, kRunImageGroupsFile, groups, error);
    if (status == st::kOk) {
        status = store.begin();
        if (status == st::kOk) status = DropRun<RunImageRecord>(store, legacy, run, removed);
        if (status == st::kOk) status = DropRun<RunImageGroupRecord>(store, groups, run, removed);
        if (status == st::kOk)
            status = store.commit();
        else
            store.abort();
    }
    Status ignored = st::kOk;
    if (legacy != kNoHandle) store.close(ignored, legacy);
    if (groups != kNoHandle) store.close(ignored, groups);
    if (status != st::kOk) {
        removed = 0;
        if (error.empty()) error = Failed(store, "remove", status);
    }
    return status;
}

}  // namespace itpost
