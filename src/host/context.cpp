#include "host/context.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace itpost {

namespace {
using nlohmann::json;

constexpr const char* kKeys[] = {"DataPath1",       "DataPath2",  "PrintSetting358",
                                 "PrintSetting398", "PageLength", "PrintDestination"};

bool ReadText(const json& j, const char* key, std::size_t capacity, std::string& out,
              std::string& error) {
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    if (!v.is_string()) {
        error = std::string(key) + " must be a text";
        return false;
    }
    std::string s = v.get<std::string>();
    if (s.size() > capacity) {
        error = std::string(key) + " holds at most " + std::to_string(capacity) + " characters";
        return false;
    }
    out = s;
    return true;
}

template <typename T>
bool ReadNumber(const json& j, const char* key, long min, long max, T& out, std::string& error) {
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    if (!v.is_number_integer() || v.get<long long>() < min || v.get<long long>() > max) {
        error = std::string(key) + " must be a whole number from " + std::to_string(min) + " to " +
                std::to_string(max);
        return false;
    }
    out = static_cast<T>(v.get<long long>());
    return true;
}
}  // namespace

ContextFile::ContextFile(std::string directory) : directory_(std::move(directory)) {}

std::string ContextFile::path() const {
    return directory_ + "/" + kFileName;
}

bool ContextFile::load(std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path(), ec) && !ec) return true;  // never written: the defaults
    std::ifstream in(path(), std::ios::binary);
    if (!in) {
        error = path() + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = path() + ": not a valid JSON object";
        return false;
    }
    ContextSettings s;
    std::string why;
    if (!ReadText(j, "DataPath1", 8, s.dataPath1, why) ||
        !ReadText(j, "DataPath2", 6, s.dataPath2, why) ||
        !ReadNumber(j, "PrintSetting358", -32768, 32767, s.printSetting358, why) ||
        !ReadNumber(j, "PrintSetting398", 0, 255, s.printSetting398, why) ||
        !ReadNumber(j, "PageLength", -32768, 32767, s.pageLength, why) ||
        !ReadText(j, "PrintDestination", 6, s.printDestination, why)) {
        error = path() + ": " + why;
        return false;
    }
    for (const char* k : kKeys) j.erase(k);
    settings_ = s;
    extra_ = j.dump();
    return true;
}

bool ContextFile::save(std::string& error) {
    json j = extra_.empty() ? json::object() : json::parse(extra_, nullptr, false);
    if (!j.is_object()) j = json::object();
    j["DataPath1"] = settings_.dataPath1;
    j["DataPath2"] = settings_.dataPath2;
    j["PrintSetting358"] = settings_.printSetting358;
    j["PrintSetting398"] = settings_.printSetting398;
    j["PageLength"] = settings_.pageLength;
    j["PrintDestination"] = settings_.printDestination;
    // The texts are bytes; a byte that is not valid UTF-8 is written as U+FFFD rather than
    // refusing the whole record.
    const std::string text = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    const std::string final = path();
    // The temporary file is always a new one: a link planted under its name (or a file another
    // process is writing) is never written through. A name left by a killed process of the same
    // id is passed over for the next.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = attempt == 0 ? fmt::format("{}.tmp{}", final, ::getpid())
                            : fmt::format("{}.tmp{}.{}", final, ::getpid(), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = temp + ": " + (n < 0 ? std::strerror(errno) : "short write");
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), final.c_str()) != 0) {
        error = final + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

HostContext ContextFile::record(std::int32_t currentDate) const {
    HostContext ctx{};
    ctx.DataPath1.assign(settings_.dataPath1);
    ctx.DataPath2.assign(settings_.dataPath2);
    ctx.CurrentDate = currentDate;
    ctx.PrintSetting358 = settings_.printSetting358;
    ctx.PrintSetting398 = settings_.printSetting398;
    ctx.PageLength = settings_.pageLength;
    ctx.PrintDestination.assign(settings_.printDestination);
    return ctx;
}

ContextSettings ContextFile::FromRecord(const HostContext& ctx) {
    ContextSettings s;
    s.dataPath1 = ctx.DataPath1.str();
    s.dataPath2 = ctx.DataPath2.str();
    s.printSetting358 = ctx.PrintSetting358;
    s.printSetting398 = ctx.PrintSetting398;
    s.pageLength = ctx.PageLength;
    s.printDestination = ctx.PrintDestination.str();
    return s;
}

}  // namespace itpost
