#include "support/earlier_images.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace itpost::testing {

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Per image: its kind, its file's name (a byte of length first), the record's number, the
// before-image and the added record's key (two bytes of length first, each), the SHA-256.
std::vector<std::uint8_t> List(const std::vector<RecordImage>& records) {
    std::vector<std::uint8_t> out;
    for (const RecordImage& r : records) {
        out.push_back(r.kind);
        out.push_back(static_cast<std::uint8_t>(r.file.size()));
        out.insert(out.end(), r.file.begin(), r.file.end());
        Put(out, static_cast<std::uint32_t>(r.number), 4);
        Put(out, static_cast<std::uint32_t>(r.before.size()), 2);
        out.insert(out.end(), r.before.begin(), r.before.end());
        Put(out, static_cast<std::uint32_t>(r.key.size()), 2);
        out.insert(out.end(), r.key.begin(), r.key.end());
        out.insert(out.end(), r.written.begin(), r.written.end());
    }
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> Sha256Of(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
    return digest;
}

Status WriteEarlierStepImages(RecordStore& store, const std::string& directory, std::int32_t run,
                              const std::vector<StepImages>& steps) {
    store.declare(RunImagesSchema());
    Status status = st::kOk;
    Handle h = kNoHandle;
    store.openKeyed(status, directory + "/" + std::string(kRunImagesFile), 1, h);
    if (status != st::kOk) return status;
    status = store.begin();
    for (const StepImages& s : steps) {
        const std::vector<std::uint8_t> list = List(s.records);
        constexpr std::size_t kPart = sizeof(RunImageRecord::Data);
        for (std::size_t at = 0, part = 0; status == st::kOk && (at < list.size() || part == 0);
             at += kPart, ++part) {
            RunImageRecord r{};
            r.Run = run;
            r.Step = s.step;
            r.Part = static_cast<std::uint16_t>(part);
            const std::size_t n = std::min(kPart, list.size() - at);
            r.Length = static_cast<std::uint16_t>(n);
            if (n) std::memcpy(r.Data, list.data() + at, n);
            store.add(status, h, &r);
        }
    }
    if (status == st::kOk)
        status = store.commit();
    else
        store.abort();
    Status ignored = st::kOk;
    store.close(ignored, h);
    return status;
}

}  // namespace itpost::testing
