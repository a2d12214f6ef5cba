#include "host/records/run_images.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "host/records/store.h"

namespace itpost {

namespace {

std::string PathOf(const std::string& directory) {
    return directory + "/" + std::string(kRunImagesFile);
}

std::string Failed(const RecordStore& store, const char* what, Status status) {
    return std::string("cannot ") + what + " the before-images " + std::string(kRunImagesFile) +
           " (status " + std::to_string(status) + ")" +
           (store.lastError().empty() ? "" : ": " + store.lastError());
}

Status OpenImages(RecordStore& store, const std::string& directory, Handle& h, std::string& error) {
    store.declare(RunImagesSchema());
    Status status = st::kOk;
    store.openKeyed(status, PathOf(directory), 1, h);
    if (status == st::kFileNotFound) {
        status = store.createFiles(directory);
        if (status == st::kOk) store.openKeyed(status, PathOf(directory), 1, h);
    }
    if (status != st::kOk) error = Failed(store, "open", status);
    return status;
}

// A step's list of images as bytes: per image its kind, its file's name (a byte of length
// first), the record's number, the before-image and the added record's key (two bytes of length
// first, each) and the digest of the record written.
void Put16(std::vector<std::uint8_t>& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
}

std::vector<std::uint8_t> Encode(const std::vector<RecordImage>& records) {
    std::vector<std::uint8_t> out;
    for (const RecordImage& r : records) {
        out.push_back(r.kind);
        out.push_back(static_cast<std::uint8_t>(r.file.size()));
        out.insert(out.end(), r.file.begin(), r.file.end());
        for (int i = 0; i < 4; ++i)
            out.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(r.number) >> (8 * i)));
        Put16(out, r.before.size());
        out.insert(out.end(), r.before.begin(), r.before.end());
        Put16(out, r.key.size());
        out.insert(out.end(), r.key.begin(), r.key.end());
        out.insert(out.end(), r.written.begin(), r.written.end());
    }
    return out;
}

bool Decode(const std::vector<std::uint8_t>& bytes, std::vector<RecordImage>& records) {
    std::size_t at = 0;
    auto need = [&](std::size_t n) { return at + n <= bytes.size(); };
    auto get16 = [&] {
        const std::size_t n = bytes[at] | (static_cast<std::size_t>(bytes[at + 1]) << 8);
        at += 2;
        return n;
    };
    while (at < bytes.size()) {
        RecordImage r;
        if (!need(2)) return false;
        r.kind = static_cast<RecordImage::Kind>(bytes[at]);
        const std::size_t name = bytes[at + 1];
        at += 2;
        if (!need(name + 4)) return false;
        r.file.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + name));
        at += name;
        std::uint32_t number = 0;
        for (int i = 0; i < 4; ++i) number |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        r.number = static_cast<std::int32_t>(number);
        at += 4;
        for (std::vector<std::uint8_t>* part : {&r.before, &r.key}) {
            if (!need(2)) return false;
            const std::size_t n = get16();
            if (!need(n)) return false;
            part->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        if (!need(32)) return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, r.written.begin());
        at += 32;
        records.push_back(std::move(r));
    }
    return true;
}

RunImageRecord KeyOf(std::int32_t run, std::int32_t step, std::uint16_t part) {
    RunImageRecord r{};
    r.Run = run;
    r.Step = step;
    r.Part = part;
    return r;
}

}  // namespace

FileSchema RunImagesSchema() {
    return FileSchema{
        std::string(kRunImagesFile),
        sizeof(RunImageRecord),
        false,
        {{{0, 4, KeyKind::kInt32}, {4, 4, KeyKind::kInt32}, {8, 2, KeyKind::kUInt16}}}};
}

std::array<std::uint8_t, 32> RecordDigest(const void* record, std::size_t length) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int n = 0;
    EVP_Digest(record, length, digest.data(), &n, EVP_sha256(), nullptr);
    return digest;
}

std::vector<std::uint8_t> KeyBytes(const FileSchema& schema, const std::uint8_t* record) {
    std::vector<std::uint8_t> key;
    if (schema.keyPaths.empty()) return key;
    for (const KeySegment& k : schema.keyPaths[0])
        key.insert(key.end(), record + k.offset, record + k.offset + k.size);
    return key;
}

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

Status RunImageWriter::open(RecordStore& store, const std::string& directory, std::int32_t run,
                            std::string& error) {
    run_ = run;
    step_ = 0;
    if (Status s = OpenImages(store, directory, handle_, error)) return s;
    // The last step stored: the first record of the next run's, or the file's last, and the one
    // before it.
    RunImageRecord r = KeyOf(run + 1, 0, 0);
    Status status = st::kOk;
    store.read(status, handle_, &r, kReadAtOrAfter);
    if (status == st::kNotFound)
        store.read(status, handle_, &r, kReadLast);
    else if (status == st::kOk)
        store.read(status, handle_, &r, kReadPrevious);
    if (status == st::kOk && r.Run.get() == run) step_ = r.Step.get();
    if (status != st::kOk && status != st::kNotFound) {
        error = Failed(store, "read", status);
        close(store);
        return status;
    }
    return st::kOk;
}

Status RunImageWriter::write(RecordStore& store, const std::vector<RecordImage>& records) {
    const std::vector<std::uint8_t> bytes = Encode(records);
    ++step_;
    constexpr std::size_t kPart = sizeof(RunImageRecord::Data);
    Status status = st::kOk;
    if (look_ || !store.inTransaction()) {
        RunImageRecord probe = KeyOf(run_, step_, 0);
        store.read(status, handle_, &probe, kReadExact);
        if (status == st::kOk) return st::kDuplicateKey;  // the step's images are there
        if (status != st::kNotFound) return status;
        status = st::kOk;
        look_ = !store.inTransaction();
    }
    for (std::size_t at = 0, part = 0; status == st::kOk && (at < bytes.size() || part == 0);
         at += kPart, ++part) {
        RunImageRecord r = KeyOf(run_, step_, static_cast<std::uint16_t>(part));
        const std::size_t n = std::min(kPart, bytes.size() - at);
        r.Length = static_cast<std::uint16_t>(n);
        std::memcpy(r.Data, bytes.data() + at, n);
        store.add(status, handle_, &r);
    }
    return status;
}

void RunImageWriter::close(RecordStore& store) {
    if (handle_ == kNoHandle) return;
    Status ignored = st::kOk;
    store.close(ignored, handle_);
    handle_ = kNoHandle;
}

Status ReadRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::vector<StepImages>& steps, std::string& error) {
    steps.clear();
    Handle h = kNoHandle;
    if (Status s = OpenImages(store, directory, h, error)) return s;
    RunImageRecord r = KeyOf(run, 0, 0);
    Status status = st::kOk;
    std::vector<std::uint8_t> bytes;
    std::int32_t step = -1;
    auto finish = [&] {
        if (step < 0) return true;
        StepImages s;
        s.step = step;
        if (!Decode(bytes, s.records)) return false;
        steps.push_back(std::move(s));
        bytes.clear();
        return true;
    };
    bool sound = true;
    for (store.read(status, h, &r, kReadAtOrAfter); status == st::kOk && r.Run.get() == run;
         store.read(status, h, &r, kReadNext)) {
        if (r.Step.get() != step) {
            sound = sound && finish();
            step = r.Step.get();
        }
        const std::size_t n = std::min<std::size_t>(r.Length.get(), sizeof r.Data);
        bytes.insert(bytes.end(), r.Data, r.Data + n);
    }
    sound = sound && finish();
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status != st::kOk && status != st::kNotFound) {
        error = Failed(store, "read", status);
        return status;
    }
    if (!sound) {
        error = "the before-images of run " + std::to_string(run) + " are damaged";
        return st::kInvalidData;
    }
    return st::kOk;
}

Status DropRunImages(RecordStore& store, const std::string& directory, std::int32_t run,
                     std::int64_t& removed, std::string& error) {
    removed = 0;
    Handle h = kNoHandle;
    if (Status s = OpenImages(store, directory, h, error)) return s;
    Status status = store.begin();
    RunImageRecord r = KeyOf(run, 0, 0);
    if (status == st::kOk) {
        for (store.read(status, h, &r, kReadAtOrAfter); status == st::kOk && r.Run.get() == run;
             store.read(status, h, &r, kReadAtOrAfter)) {
            store.remove(status, h, &r);
            if (status != st::kOk) break;
            ++removed;
        }
        if (status == st::kNotFound || status == st::kOk)
            status = store.commit();
        else
            store.abort();
    }
    Status ignored = st::kOk;
    store.close(ignored, h);
    if (status != st::kOk) {
        removed = 0;
        error = Failed(store, "remove", status);
    }
    return status;
}

}  // namespace itpost
