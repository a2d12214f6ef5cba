#include "cli/post_summary.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/commands.h"

namespace itpost::cli {

void WriteJsonSummary(std::ostream& out, const PostSummary& summary, double seconds,
                      int exitStatus) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [kind, path] : summary.files) files[kind] = path;
    nlohmann::ordered_json j;
    j["read"] = summary.read;
    j["posted"] = summary.posted;
    j["rejected"] = summary.rejected;
    j["created"] = summary.created;
    j["updated"] = summary.updated;
    j["trial"] = summary.trial;
    j["files"] = std::move(files);
    j["skippedColumns"] = summary.skippedColumns;
    // Milliseconds are enough for a script, and a short number reads better.
    j["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    j["exitStatus"] = exitStatus;
    Say(out, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace itpost::cli
