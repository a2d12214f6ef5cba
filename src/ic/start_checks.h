// The conditions the posting run's start checks, each explained in plain words: what the company's
// records hold, why the start accepts or refuses it, and which key of the company description
// (ic/company.h) to change. The checks themselves are InitIC's and the file set's; this only
// reads the same records through the host and says what they find, and writes nothing.
#pragma once
#include <string>
#include <vector>

#include "host/host.h"

namespace itpost {

struct StartCondition {
    enum class Kind {
        kRefusal,  // not met: the posting run does not start
        kWarning,  // not met: the run starts, but entries are rejected or the run stops
    };
    std::string name;  // "G/L status", "Set-up stage", "I/C period", ...
    Kind kind = Kind::kRefusal;
    bool met = true;
    // The first line says what was found; the others say why, with the dates and periods
    // involved, and (when not met) what to change.
    std::vector<std::string> lines;
};

struct StartCheckReport {
    std::vector<StartCondition> conditions;
    // No refusal among the conditions: a posting could start.
    bool canStart() const;
    // Some condition, refusal or warning, is not met.
    bool anyUnmet() const;
};

// Reads the company the host serves (G/L status, fiscal calendar, I/C status, departments,
// locations and the files of the run's file set) and explains every condition of the start.
// Nothing is written and no message is shown. With askPostingLock, the posting lock is asked for
// too (and given back at once): whether another posting holds the company now.
StartCheckReport ExplainStartChecks(Host& host, bool askPostingLock = false);

// The conditions as lines of text: each condition's first line led by "ok", "REFUSED" or
// "WARNING" and its name, its other lines indented below it; only the unmet ones when unmetOnly.
std::vector<std::string> StartCheckLines(const StartCheckReport& report, bool unmetOnly);

}  // namespace itpost
