#include "host/records/run_journal.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "host/records/run_images.h"
#include "host/records/store.h"

namespace itpost {

namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;

// SHA-256 digests of what is read, through OpenSSL.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* bytes, std::size_t n) {
        if (n > 0) ok_ = ok_ && EVP_DigestUpdate(ctx_, bytes, n) == 1;
    }
    // The digest of what was read so far; the reading may go on.
    bool peek(std::array<std::uint8_t, 32>& digest) {
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        bool ok = ok_ && copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1;
        unsigned int length = 0;
        ok = ok && EVP_DigestFinal_ex(copy, digest.data(), &length) == 1 && length == 32;
        EVP_MD_CTX_free(copy);
        return ok;
    }
    bool finish(std::array<std::uint8_t, 32>& digest) {
        unsigned int length = 0;
        return ok_ && EVP_DigestFinal_ex(ctx_, digest.data(), &length) == 1 && length == 32;
    }

  private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

// The SHA-256 of a whole file, and of its first kHeadBytes (head, when given); nulLine the line
// of its first NUL byte (0: none), when given.
bool Digest(const std::string& path, std::array<std::uint8_t, 32>& digest,
            std::array<std::uint8_t, 32>* head, long* nulLine, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    Sha256 whole;
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    long line = 1;
    bool headDone = head == nullptr;
    if (nulLine) *nulLine = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (nulLine && *nulLine == 0) {
            const char* start = buffer.data();
            const auto* nul = static_cast<const char*>(std::memchr(start, '\0', got));
            const char* end = nul ? nul : start + got;
            line += static_cast<long>(std::count(start, end, '\n'));
            if (nul) *nulLine = line;
        }
        if (!headDone && total + got >= kHeadBytes) {
            const std::size_t part = static_cast<std::size_t>(kHeadBytes - total);
            whole.update(buffer.data(), part);
            if (!whole.peek(*head)) break;
            whole.update(buffer.data() + part, got - part);
            headDone = true;
        } else {
            whole.update(buffer.data(), got);
        }
        total += got;
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (!headDone && !whole.peek(*head)) {
        error = "no SHA-256";
        return false;
    }
    if (!whole.finish(digest)) {
        error = "no SHA-256";
        return false;
    }
    return true;
}

std::string PathOf(const std::string& directory) {
    return directory + "/" + std::string(kRunJournalFile);
}

std::string PointPathOf(const std::string& directory) {
    return directory + "/" + std::string(kRunPointFile);
}

std::string ReadingPathOf(const std::string& directory) {
    return directory + "/" + std::string(kRunReadingFile);
}

JournalRun FromRecord(const RunJournalRecord& r, std::int32_t number) {
    JournalRun run;
    run.number = number;
    run.identity.importPath = r.ImportPath.str();
    run.identity.size = r.ImportSize.get();
    std::memcpy(run.identity.head.data(), r.ImportHead, 32);
    std::memcpy(run.identity.fields.data(), r.FieldsDigest, 32);
    run.identity.layout = r.Layout;
    run.identity.exceptions = r.Exceptions.str();
    run.state = r.State;
    run.runDate = r.RunDate.get();
    run.startedAt = r.StartedAt.get();
    run.endedAt = r.EndedAt.get();
    run.entriesRead = r.EntriesRead.get();
    run.entriesPosted = r.EntriesPosted.get();
    run.station = r.Station.str();
    run.identity.whole = r.Version >= 1;
    std::memcpy(run.identity.content.data(), r.ContentDigest, 32);
    run.identity.sheet = r.Sheet.str();
    run.user = r.User.str();
    run.hostName = r.HostName.str();
    run.clientAddress = r.ClientAddress.str();
    run.entriesCreated = r.EntriesCreated.get();
    run.entriesRejected = r.EntriesRejected.get();
    run.entriesNoted = r.EntriesNoted.get();
    run.endKind = r.EndKind;
    run.endSignal = r.EndSignal;
    run.trial = r.Trial != 0;
    run.resumes = r.Resumes.get();
    run.undoneAt = r.UndoneAt.get();
    run.undoState = r.UndoState;
    run.undoStep = r.UndoStep.get();
    run.imagesPruned = r.ImagesPruned != 0;
    run.undoRemoved = r.UndoRemoved.get();
    run.undoPutBack = r.UndoPutBack.get();
    run.undoLeft = r.UndoLeft.get();
    run.undoItemsRemoved = r.UndoItemsRemoved.get();
    run.undoTangibleRemoved = r.UndoTangibleRemoved.get();
    run.prunedAt = r.PrunedAt.get();
    return run;
}

RunJournalRecord ToRecord(const JournalRun& run) {
    RunJournalRecord r{};
    r.ImportPath.assign(run.identity.importPath);
    r.ImportSize = run.identity.size;
    std::memcpy(r.ImportHead, run.identity.head.data(), 32);
    std::memcpy(r.FieldsDigest, run.identity.fields.data(), 32);
    r.Layout = run.identity.layout;
    r.Exceptions.assign(run.identity.exceptions);
    r.State = static_cast<std::uint8_t>(run.state);
    r.RunDate = run.runDate;
    r.StartedAt = run.startedAt;
    r.EndedAt = run.endedAt;
    r.EntriesRead = run.entriesRead;
    r.EntriesPosted = run.entriesPosted;
    r.Station.assign(run.station);
    r.Version = run.identity.whole ? 1 : 0;
    std::memcpy(r.ContentDigest, run.identity.content.data(), 32);
    r.Sheet.assign(run.identity.sheet);
    r.User.assign(run.user);
    r.HostName.assign(run.hostName);
    r.ClientAddress.assign(run.clientAddress);
    r.EntriesCreated = run.entriesCreated;
    r.EntriesRejected = run.entriesRejected;
    r.EntriesNoted = run.entriesNoted;
    r.EndKind = static_cast<std::uint8_t>(run.endKind);
    r.EndSignal = static_cast<std::uint8_t>(run.endSignal);
    r.Trial = run.trial ? 1 : 0;
    r.Resumes = static_cast<std::uint16_t>(run.resumes);
    r.UndoneAt = run.undoneAt;
    r.UndoState = static_cast<std::uint8_t>(run.undoState);
    r.UndoStep = run.undoStep;
    r.ImagesPruned = run.imagesPruned ? 1 : 0;
    r.UndoRemoved = run.undoRemoved;
    r.UndoPutBack = run.undoPutBack;
    r.UndoLeft = run.undoLeft;
    r.UndoItemsRemoved = run.undoItemsRemoved;
    r.UndoTangibleRemoved = run.undoTangibleRemoved;
    r.PrunedAt = run.prunedAt;
    return r;
}

std::string Failed(const RecordStore& store, const char* what, Status status) {
    return std::string("cannot ") + what + " the run journal " + std::string(kRunJournalFile) +
           " (" + StatusText(status) + ")" +
           (store.lastError().empty() ? "" : ": " + store.lastError());
}

// Opens the journal, making it when the company has none yet.
Status OpenJournal(RecordStore& store, const std::string& directory, Handle& h,
                   std::string& error) {
    store.declare(RunJournalSchema());
    store.declare(RunPointSchema());
    store.declare(RunReadingSchema());
    store.declare(RunImagesSchema());
    store.declare(RunImageGroupsSchema());
    Status status = st::kOk;
    store.openNumbered(status, h, PathOf(directory));
    if (status == st::kFileNotFound) {
        status = store.createFiles(directory);
        if (status == st::kOk) store.openNumbered(status, h, PathOf(directory));
    }
    if (status != st::kOk) error = Failed(store, "open", status);
    return status;
}

}  // namespace

FileSchema RunJournalSchema() {
    return FileSchema{std::string(kRunJournalFile), sizeof(RunJournalRecord), true, {}};
}

FileSchema RunPointSchema() {
    return FileSchema{std::string(kRunPointFile), sizeof(RunPointRecord), true, {}};
}

FileSchema RunReadingSchema() {
    return FileSchema{std::string(kRunReadingFile), kRunReadingLength, true, {}};
}

void RunReading::set(const std::string& name, const std::string& value) {
    for (auto& [n, v] : options)
        if (n == name) {
            v = value;
            return;
        }
    options.emplace_back(name, value);
}

const std::string* RunReading::find(const std::string& name) const {
    for (const auto& [n, v] : options)
        if (n == name) return &v;
    return nullptr;
}

bool IdentifyImport(const std::string& importPath, const std::string& fieldsPath,
                    std::uint8_t layout, const std::string& exceptions, ImportIdentity& identity,
                    std::string& error, long* firstNulLine) {
    identity = ImportIdentity{};
    identity.importPath = importPath;
    identity.layout = layout;
    identity.exceptions = exceptions;
    std::error_code ec;
    const auto size = std::filesystem::file_size(importPath, ec);
    if (ec) {
        error = "cannot read " + importPath + ": " + ec.message();
        return false;
    }
    identity.size = static_cast<std::uint64_t>(size);
    struct stat sb {};
    if (::stat(importPath.c_str(), &sb) == 0)
        identity.modified =
            static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    if (!Digest(importPath, identity.content, &identity.head, firstNulLine, error)) return false;
    identity.whole = true;
    if (!fieldsPath.empty() && !Digest(fieldsPath, identity.fields, nullptr, nullptr, error))
        return false;
    return true;
}

std::string StationUser() {
    // The login name of the session, else the name of the effective user.
    if (const char* name = ::getlogin(); name && *name) return name;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(::geteuid());
}

std::string StationHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string DigestText(const std::array<std::uint8_t, 32>& digest, std::size_t digits) {
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text.substr(0, std::min(digits, text.size()));
}

namespace {

// Every run of the journal in the order of their numbers (the file made when missing).
Status ForEachRun(RecordStore& store, const std::string& directory,
                  const std::function<void(const JournalRun&)>& visit, std::string& error) {
    Handle h = kNoHandle;
    if (Status s = OpenJournal(store, directory, h, error)) return s;
    Status ignored = st::kOk;
    store.close(ignored, h);
    const Status status = store.forEach(
        PathOf(directory), [&](const std::uint8_t* bytes, std::size_t length, std::int32_t n) {
            if (length > sizeof(RunJournalRecord)) return;
            RunJournalRecord r{};
            std::memcpy(&r, bytes, length);
            visit(FromRecord(r, n));
        });
    if (status != st::kOk) error = Failed(store, "read", status);
    return status;
}

}  // namespace

Status FindJournalRuns(RecordStore& store, const std::string& directory,
                       const ImportIdentity& identity, std::optional<JournalRun>& finished,
                       std::optional<JournalRun>& unfinished, std::string& error,
                       std::optional<JournalRun>* elsewhere) {
    finished.reset();
    unfinished.reset();
    if (elsewhere) elsewhere->reset();
    return ForEachRun(
        store, directory,
        [&](const JournalRun& run) {
            if (run.trial || !run.identity.sameImport(identity)) return;
            // A run that posted nothing (every entry rejected) cannot post anything twice: the
            // import is posted again once its entries or the company are mended. An undone run
            // is taken back by posting it again.
            const bool undone = run.undoState == kUndoDone || run.undoState == kUndoPartial;
            if (run.state == kRunFinished && run.entriesPosted > 0 && !undone) finished = run;
            const bool here = run.identity.exceptions == identity.exceptions;
            if (run.state == kRunGoing && here) unfinished = run;
            if (run.state == kRunGoing && !here && elsewhere) *elsewhere = run;
            // A later finished run of it under this name settles an earlier one that did not;
            // one under any name settles those under other names (its entries are posted).
            if (run.state == kRunFinished && unfinished && here) unfinished.reset();
            if (run.state == kRunFinished && elsewhere) elsewhere->reset();
        },
        error);
}

Status ReadJournalRuns(RecordStore& store, const std::string& directory,
                       std::vector<JournalRun>& runs, std::string& error) {
    runs.clear();
    return ForEachRun(
        store, directory, [&](const JournalRun& run) { runs.push_back(run); }, error);
}

Status ReadJournalRun(RecordStore& store, const std::string& directory, std::int32_t number,
                      std::optional<JournalRun>& run, std::string& error) {
    run.reset();
    Handle h = kNoHandle;
    if (Status s = OpenJournal(store, directory, h, error)) return s;
    RunJournalRecord r{};
    Status status = st::kOk;
    store.readNumber(status, h, &r, number);
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status == st::kNoRecordNumber) return st::kOk;
    if (status != st::kOk) {
        error = Failed(store, "read", status);
        return status;
    }
    run = FromRecord(r, number);
    return st::kOk;
}

Status FindUnfinishedRunOf(RecordStore& store, const std::string& directory,
                           const std::string& importPath, const std::string& exceptions,
                           std::optional<JournalRun>& unfinished, std::string& error) {
    unfinished.reset();
    return ForEachRun(
        store, directory,
        [&](const JournalRun& run) {
            if (run.trial || run.identity.importPath != importPath ||
                run.identity.exceptions != exceptions)
                return;
            if (run.state == kRunGoing) unfinished = run;
            if (run.state == kRunFinished) unfinished.reset();
        },
        error);
}

Status WriteJournalRun(RecordStore& store, const std::string& directory, JournalRun& run,
                       std::string& error) {
    Handle h = kNoHandle;
    if (Status s = OpenJournal(store, directory, h, error)) return s;
    Status status = st::kOk;
    if (run.number == 0) {
        std::int32_t last = 0;
        status = store.forEach(
            PathOf(directory),
            [&](const std::uint8_t*, std::size_t, std::int32_t n) { last = std::max(last, n); });
        run.number = last + 1;
    }
    const RunJournalRecord record = ToRecord(run);
    if (status == st::kOk) status = store.begin();
    if (status == st::kOk) store.writeNumber(status, h, &record, run.number);
    if (status == st::kOk) {
        status = store.commit();
    } else {
        store.abort();
    }
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status != st::kOk) error = Failed(store, "write", status);
    return status;
}

// The point file, made beside a journal that was made before it.
Status OpenJournalPoints(RecordStore& store, const std::string& directory, Handle& h,
                         std::string& error) {
    Handle journal = kNoHandle;
    if (Status s = OpenJournal(store, directory, journal, error)) return s;
    Status status = st::kOk;
    store.close(status, journal);
    store.openNumbered(status, h, PointPathOf(directory));
    if (status == st::kFileNotFound) {
        status = store.createFiles(directory);
        if (status == st::kOk) store.openNumbered(status, h, PointPathOf(directory));
    }
    if (status != st::kOk) error = Failed(store, "open", status);
    return status;
}

Status WriteJournalPoint(RecordStore& store, Handle h, std::int32_t run, const JournalPoint& point,
                         std::string& error) {
    RunPointRecord r{};
    r.LastRecordPosition = point.point.lastRecordPosition;
    r.EntriesRead = point.point.entriesRead;
    r.EntriesPosted = point.point.entriesPosted;
    r.EntriesNoted = point.point.entriesNoted;
    r.EntriesCreated = point.point.entriesCreated;
    r.EntriesRejected = point.point.entriesRejected;
    r.RejectedLength = point.point.rejectedLength;
    r.RejectsJsonLength = point.point.rejectsJsonLength;
    r.ReportPages = point.point.reportPages;
    r.ReportLength = point.reportLength;
    r.ReportPage = point.reportPage;
    r.ReportLine = point.reportLine;
    r.ReportBreak = point.reportBreak ? 1 : 0;
    r.KeptAt = point.keptAt;
    r.ImportModified = point.importModified;
    Status status = store.begin();
    if (status == st::kOk) store.writeNumber(status, h, &r, run);
    if (status == st::kOk) {
        status = store.commit();
    } else {
        store.abort();
    }
    if (status != st::kOk) error = Failed(store, "write", status);
    return status;
}

Status ReadJournalPoint(RecordStore& store, const std::string& directory, std::int32_t run,
                        std::optional<JournalPoint>& point, std::string& error) {
    point.reset();
    Handle h = kNoHandle;
    if (Status s = OpenJournalPoints(store, directory, h, error)) return s;
    RunPointRecord r{};
    Status status = st::kOk;
    store.readNumber(status, h, &r, run);
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status == st::kNoRecordNumber) return st::kOk;
    if (status != st::kOk) {
        error = Failed(store, "read", status);
        return status;
    }
    JournalPoint p;
    p.point.lastRecordPosition = r.LastRecordPosition.get();
    p.point.entriesRead = r.EntriesRead.get();
    p.point.entriesPosted = r.EntriesPosted.get();
    p.point.entriesNoted = r.EntriesNoted.get();
    p.point.entriesCreated = r.EntriesCreated.get();
    p.point.entriesRejected = r.EntriesRejected.get();
    p.point.rejectedLength = r.RejectedLength.get();
    p.point.rejectsJsonLength = r.RejectsJsonLength.get();
    p.point.reportPages = r.ReportPages.get();
    p.reportLength = r.ReportLength.get();
    p.reportPage = r.ReportPage.get();
    p.reportLine = r.ReportLine.get();
    p.reportBreak = r.ReportBreak != 0;
    p.keptAt = r.KeptAt.get();
    p.importModified = r.ImportModified.get();
    point = p;
    return st::kOk;
}

namespace {

// The reading's file, made beside a journal that was made before it.
Status OpenRunReading(RecordStore& store, const std::string& directory, Handle& h,
                      std::string& error) {
    Handle journal = kNoHandle;
    if (Status s = OpenJournal(store, directory, journal, error)) return s;
    Status status = st::kOk;
    store.close(status, journal);
    store.openNumbered(status, h, ReadingPathOf(directory));
    if (status == st::kFileNotFound) {
        status = store.createFiles(directory);
        if (status == st::kOk) store.openNumbered(status, h, ReadingPathOf(directory));
    }
    if (status != st::kOk) error = Failed(store, "open", status);
    return status;
}

void PutLength(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n) {
    bytes[at] = static_cast<std::uint8_t>(n & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(n >> 8);
}

std::size_t GetLength(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) | (static_cast<std::size_t>(bytes[at + 1]) << 8);
}

}  // namespace

Status WriteRunReading(RecordStore& store, const std::string& directory, std::int32_t run,
                       const RunReading& reading, std::string& error) {
    std::vector<std::uint8_t> bytes(kRunReadingLength, 0);
    std::size_t at = 2;
    for (const auto& [name, value] : reading.options) {
        if (at + 4 + name.size() + value.size() > bytes.size()) {
            error = "the reading options of the run take more than " +
                    std::to_string(kRunReadingLength) + " bytes, more than the run journal keeps";
            return st::kInvalidParameter;
        }
        for (const std::string* text : {&name, &value}) {
            PutLength(bytes, at, text->size());
            std::memcpy(bytes.data() + at + 2, text->data(), text->size());
            at += 2 + text->size();
        }
    }
    PutLength(bytes, 0, reading.options.size());
    Handle h = kNoHandle;
    if (Status s = OpenRunReading(store, directory, h, error)) return s;
    Status status = store.begin();
    if (status == st::kOk) store.writeNumber(status, h, bytes.data(), run);
    if (status == st::kOk) {
        status = store.commit();
    } else {
        store.abort();
    }
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status != st::kOk) error = Failed(store, "write", status);
    return status;
}

Status ReadRunReading(RecordStore& store, const std::string& directory, std::int32_t run,
                      std::optional<RunReading>& reading, std::string& error) {
    reading.reset();
    Handle h = kNoHandle;
    if (Status s = OpenRunReading(store, directory, h, error)) return s;
    std::vector<std::uint8_t> bytes(kRunReadingLength, 0);
    Status status = st::kOk;
    store.readNumber(status, h, bytes.data(), run);
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status == st::kNoRecordNumber) return st::kOk;
    if (status != st::kOk) {
        error = Failed(store, "read", status);
        return status;
    }
    RunReading kept;
    const std::size_t count = GetLength(bytes, 0);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::string texts[2];
        for (std::string& text : texts) {
            if (at + 2 > bytes.size() || at + 2 + GetLength(bytes, at) > bytes.size()) {
                error = "the reading options of run " + std::to_string(run) + " in " +
                        std::string(kRunReadingFile) + " are damaged";
                return st::kInvalidParameter;
            }
            const std::size_t n = GetLength(bytes, at);
            text.assign(reinterpret_cast<const char*>(bytes.data() + at + 2), n);
            at += 2 + n;
        }
        kept.options.emplace_back(std::move(texts[0]), std::move(texts[1]));
    }
    reading = std::move(kept);
    return st::kOk;
}

}  // namespace itpost
