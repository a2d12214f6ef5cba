// The two pieces of screen output that tell the user how the posting goes: the counters line at
// the bottom of the screen, rewritten in place after every entry, and the summary note shown at
// the end of a run in which entries were rejected.
#pragma once
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace itpost {

// The counters line: label, " Posted: " and the posted count, and once something was rejected
// "   Rejected: " and the rejected count, from column 2 of the screen's bottom row.
void ShowCounts(Host& host, std::string_view label, std::int32_t posted, std::int32_t rejected);
// A trial's counters line, where nothing is posted: label, " checked: " and the entries checked,
// then "   Rejected: " and the rejected count as above.
void ShowTrialCounts(Host& host, std::string_view label, std::int32_t checked,
                     std::int32_t rejected);

// The summary note: how many entries were read, how many were not posted and under which
// exceptions name they can be seen; returns when the user has acknowledged it.
// A trial run's note is the same: the row under the title says that nothing was posted.
void ShowImportSummary(Host& host, std::int32_t entriesRead, std::int32_t entriesPosted,
                       const Text<9>& exceptionsFileName);

// The screen row under the title that says a run is a trial: kTrialRunning while it runs,
// kTrialEnded once it has ended.
inline constexpr std::string_view kTrialRunning = "TRIAL RUN - nothing will be posted";
inline constexpr std::string_view kTrialEnded = "TRIAL RUN - nothing was posted";
inline constexpr int kTrialNoteRow = 4;
void ShowTrialNote(Host& host, bool ended);

}  // namespace itpost
