#include "support/item_dump.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sstream>

#include "support/cli_run.h"

namespace itpost::testing {

std::map<std::string, nlohmann::json> DumpByItem(const TempDir& dir, const std::string& data,
                                                 const char* file) {
    std::map<std::string, nlohmann::json> items;
    const Outcome r = Itpost(dir, {"dump", "--data", data, file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json j = nlohmann::json::parse(line);
        const std::string id = j["ItemID"].get<std::string>();
        items[id] = std::move(j);
    }
    return items;
}

std::string StoredItemId(const std::string& id) {
    const std::size_t blank = id.find(' ');
    std::string prefix = id.substr(0, blank);
    prefix.resize(4, ' ');
    return prefix + id.substr(blank + 1);
}

bool WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& parts) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) return false;
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            if (source) zip_source_free(source);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

}  // namespace itpost::testing
