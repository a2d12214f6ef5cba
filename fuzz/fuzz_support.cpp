#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/catalogue.h"

namespace itpost::fuzz {

std::string ReaderHost::buildPath(std::string_view name, std::string_view path1,
                                  std::string_view path2) {
    std::string path = directory_;
    for (std::string_view part : {path1, path2, name}) {
        if (part.empty()) continue;
        path.push_back('/');
        path.append(part);
    }
    return path;
}

std::string ReaderHost::messageText(int number, int group, const MessageParams& params,
                                    std::string_view) {
    return CatalogueMessage(number, group, params);
}

void ReaderHost::showMessage(int number, int group, const MessageParams& params, std::string_view) {
    // The text is built as a real host builds it, so parameters made of input bytes pass
    // through the catalogue's substitution.
    (void)CatalogueMessage(number, group, params);
}

SplitInput Split(std::string_view bytes, std::string_view defaultDescription) {
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) return {defaultDescription, bytes};
    return {bytes.substr(0, nul), bytes.substr(nul + 1)};
}

std::string EveryFieldDescription(int width, std::string_view datePattern) {
    std::string text = "; every known field\n";
    std::string_view names = kItemFieldNames;
    int k = 0;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        text.append(names.substr(0, comma));
        text += "," + std::to_string(width);
        if (k == 0 && !datePattern.empty()) text += "," + std::string(datePattern);
        text += "\n";
        if (k == 10) text += "NotAField," + std::to_string(width) + "\n";
        ++k;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return text;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Require(static_cast<bool>(out), "cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Require(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

}  // namespace itpost::fuzz
