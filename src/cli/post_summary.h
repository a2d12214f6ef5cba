// The summary of a posting run for scripts (itpost post --json): one JSON object on standard
// output at the end of the run, however it ended.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "posting/module.h"

namespace itpost::cli {

struct PostSummary {
    std::int32_t read = 0;      // entries read
    std::int32_t posted = 0;    // posted (in a trial: would have been)
    std::int32_t rejected = 0;  // read and not posted
    std::int32_t created = 0;   // posted entries that created an item
    std::int32_t updated = 0;   // posted entries that updated an existing item
    bool trial = false;
    // The files the run wrote, by kind ("report", "rejectedEntries", "rejects"), in that order.
    std::vector<std::pair<std::string, std::string>> files;
    // The columns of the header that were not read.
    std::vector<std::string> skippedColumns;
    // --changes: what each posted entry did, as data.
    bool changesAsked = false;
    std::vector<ItemChange> changes;
    // A run with exit status 2: its message, and the word for its kind: refusal for a run
    // refused before anything was posted, failure for one that failed once started.
    std::string error, refusal, failure;
};

// {"read":..,"posted":..,"rejected":..,"created":..,"updated":..,"trial":..,"files":{kind:
// path,..},"skippedColumns":[..],"seconds":..,"exitStatus":..[,"error":..,"refusal"|"failure":
// ..]}, with --changes also "changes":[{"entry":..,"itemId":..,"action":"create"|"update",
// "fields":{name:[old,new]}}] and a line end. Paths are passed as UTF-8; bytes that are not are
// replaced.
void WriteJsonSummary(std::ostream& out, const PostSummary& summary, double seconds,
                      int exitStatus);

}  // namespace itpost::cli
