// The explanation of a posting's start: each condition read as the start reads it, and said.
#include "ic/start_checks.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "host/dates.h"
#include "ic/icgl.h"
#include "ic/itemid.h"

namespace itpost {

namespace {

using Kind = StartCondition::Kind;

// Both the padding of the verdict and the indent of the lines below it are derived from this
// width, so it must stay longer than the longest verdict word.
constexpr std::size_t kVerdictWidth = 9;  // "REFUSED  "

std::string Date(std::int32_t date) {
    return IsoDateText(date);
}

std::string Span(std::int32_t start, std::int32_t end) {
    return Date(start) + " to " + Date(end);
}

std::string Num(long value) {
    return std::to_string(value);
}

// The files of the run's file set, in the order the run opens them.
struct SetFile {
    int file;  // 0: the G/L status file
    int key;
    const char* name;
};
// The key is the path each file is opened by; the location file uses path 2, as its scan does. The
// last entry has file 0, which sends it to the G/L open call, where its key is not used.
constexpr SetFile kRunFiles[] = {
    {kICMasterFile, 1, "Item Master"}, {kICAuxFile, 1, "Item Auxilliary"},
    {kICQtyFile, 1, "Item Quantity"},  {kICDeptFile, 1, "Department"},
    {kICLocFile, 2, "Location"},       {kICStatusFile, 1, "I/C Status"},
    {kICBuyerFile, 1, "Buyer"},        {0, 0, "G/L Status"},
};

constexpr const char* kSetUpAgain =
    "Change: set the company up again from its description ('itpost setup --data NEWDIR "
    "COMPANY.json').";
// A fragment placed in the middle of sentences, hence no capital at its start and no full stop at
// its end.
constexpr const char* kStateKeys =
    "fiscalCalendar.periodStates (or the period's \"state\" in fiscalCalendar.years; 3 is "
    "closed)";

// Runs the checks one after another over a single set of I/C and G/L objects. Each check adds one
// condition to the report and writes its own lines into it, and what an early check reads is used
// by the later ones. An object serves for one run, because the report is moved out at the end.
class Explainer {
  public:
    explicit Explainer(Host& host) : host_(host), icgl_(host) {}

    StartCheckReport Run(bool askPostingLock) {
        // Fills the context of the I/C files from the host before the first check opens a file.
        host_.readContext(icgl_.files.context());
        GLStatus();
        ICStatus();
        // The period check compares the I/C status record with the fiscal calendar, so it needs
        // both reads to have succeeded. It still runs when General Ledger is not ready or the
        // set-up stage is refused, so one report can name several causes.
        if (glRead_ && icRead_) Period();
        Files();
        if (icRead_) {
            Locations();
            DefaultDepartment();
            ItemIds();
        }
        if (askPostingLock) PostingLock();
        // The move is written out because a member, unlike a local variable, is not moved by a
        // plain return.
        return std::move(report_);
    }

  private:
    // A condition starts as met, and a check clears that when it finds a problem. The reference
    // points into the vector and may dangle after the next call, so a check must finish with its
    // condition before another is added.
    StartCondition& Add(const char* name, Kind kind) {
        report_.conditions.push_back(StartCondition{name, kind, true, {}});
        return report_.conditions.back();
    }

    void GLStatus() {
        StartCondition& c = Add("G/L status", Kind::kRefusal);
        Status status = st::kOk;
        icgl_.gl.ReadGLStatus(gl_, status);
        if (status != st::kOk) {
            c.met = false;
            c.lines.push_back("The G/L status record or the fiscal calendar cannot be read (" +
                              StatusText(status) + ").");
            c.lines.push_back(
                "The start reads record 0 of GLSTATUS and of GLFINCAL; the company's files are "
                "incomplete or damaged.");
            c.lines.push_back(kSetUpAgain);
            return;
        }
        // Set before the ready flag is tested: a ledger that is not ready has still been read, and
        // its calendar can be explained.
        glRead_ = true;
        if (gl_.Ready == 0) {
            c.met = false;
            c.lines.push_back(
                "General Ledger is not ready for use: the G/L status record says so.");
            c.lines.push_back(
                "Change: set \"ready\": true in the \"glStatus\" section of the company "
                "description (glStatus.ready).");
            return;
        }
        c.lines.push_back("General Ledger is ready for use (glStatus.ready).");
    }

    void ICStatus() {
        StartCondition& c = Add("Set-up stage", Kind::kRefusal);
        Status status = st::kOk;
        icgl_.files.OpenICFile(kICStatusFile, 1, status);
        // A reference to the record that the period check itself works on. Reading into it here is
        // what gives the later checks their values.
        ICStatusRecord& ic = icgl_.init.icStatus();
        if (status == st::kOk) icgl_.files.ReadICStatus(ic, status);
        // A missing record means that set-up never took place, while other failures mean that the
        // record cannot be read. Either way icRead_ stays false, and the checks that depend on the
        // record are skipped.
        if (status == st::kNoRecordNumber) {
            c.met = false;
            c.lines.push_back(
                "The I/C status record is missing: Inventory Control has not been set up.");
            c.lines.push_back(kSetUpAgain);
            return;
        }
        if (status != st::kOk) {
            c.met = false;
            c.lines.push_back("The I/C status record cannot be read (" + StatusText(status) + ").");
            c.lines.push_back(kSetUpAgain);
            return;
        }
        icRead_ = true;
        const int stage = ic.SetupStage;
        const std::string is = "The I/C set-up stage is " + Num(stage);
        // As the start tests it: only a stage below the run mode is looked at, and of those
        // only 0, 1 and 3 refuse.
        if (stage >= kRunModePosting) {
            c.lines.push_back(is + ": the set-up is complete (icStatus.setupStage).");
            return;
        }
        // Tested apart from the stages above it because the accepted stages are not one unbroken
        // range: 2 passes, 3 does not, and 4 passes again.
        if (stage == kSetupStage2) {
            c.lines.push_back(is + ", which a posting accepts (icStatus.setupStage).");
            return;
        }
        c.met = false;
        c.lines.push_back(is + (stage == kSetupNotStarted
                                    ? ": Inventory Control has not been set up."
                                    : ": the set-up has not been finished."));
        c.lines.push_back("A posting needs stage 2, or 4 (set-up complete) and above.");
        c.lines.push_back(
            "Change: set \"setupStage\": 4 in the \"icStatus\" section of the company "
            "description (icStatus.setupStage).");
    }

    // Whether the I/C status record's period passes the start's period check.
    bool PeriodFits() { return icgl_.init.ICPeriodOK(); }

    // Runs the real check first, then gathers the facts that explain its result: where the end
    // date falls, which period is current and how far the open periods reach. A calendar without a
    // current period, or with a closed one, ends the explanation early, since no open range can be
    // described then.
    void Period() {
        StartCondition& c = Add("I/C period", Kind::kRefusal);
        GLFiles& gl = icgl_.gl;
        ICStatusRecord& ic = icgl_.init.icStatus();
        const std::int32_t icEnd = ic.PeriodEndDate.get();
        const int icPeriod = ic.PeriodNumber.get();
        const int lastPeriod = gl.calendar().LastPeriod;
        const std::string icText = "The I/C period is G/L period " + Num(icPeriod) + ", ending " +
                                   Date(icEnd) +
                                   " (icStatus.periodNumber, icStatus.periodEndDate).";

        // The check must come before the table is fetched, because running it is what builds the
        // table for the record as it stands.
        const bool ok = PeriodFits();
        const std::vector<PeriodSlot> table = icgl_.init.periodTable();

        // Where the end date falls in the whole calendar, with the dates the check itself uses.
        // Each period by its place, not its number: a calendar may number every year anew.
        std::optional<int> fallsIn;
        PeriodPosition fallsAt;
        std::int32_t fallsStart = 0, fallsEnd = 0;
        std::int32_t calendarStart = 0, calendarEnd = 0;
        bool first = true;
        // Walks all the periods from the first one of the year before the current one; year 0, 1
        // and 2 of a position match the three texts in kYears.
        for (PeriodPosition pos{0, 1}; !pos.atEnd(); pos = gl.Advance(pos)) {
            std::int32_t s = 0, e = 0;
            gl.PeriodDates(pos, s, e);
            // The flag stays true when the calendar has no periods at all, and the text below uses
            // that to choose its wording.
            if (first) calendarStart = s;
            first = false;
            calendarEnd = e;
            // Both end dates belong to the period. The first match is kept, even if a later period
            // should cover the same date.
            if (!fallsIn && s <= icEnd && icEnd <= e) {
                fallsIn = gl.EntryAt(pos).GLPeriodNumber.get();
                fallsAt = pos;
                fallsStart = s;
                fallsEnd = e;
            }
        }
        // A number the calendar gives more than one period says which year's it is.
        int sameNumber = 0;
        // Each comparison adds 0 or 1. If every one of three years is numbered from 1, period 3 is
        // counted three times and its year is named; if the numbers run on through the years, the
        // count is 1 and the year is left out. Nothing is counted when the date falls in no
        // period.
        for (PeriodPosition pos{0, 1}; fallsIn && !pos.atEnd(); pos = gl.Advance(pos))
            sameNumber += gl.EntryAt(pos).GLPeriodNumber.get() == *fallsIn;
        const char* const kYears[] = {" of the fiscal year before the current one",
                                      " of the current fiscal year",
                                      " of the fiscal year after the current one"};
        const std::string fallsText =
            fallsIn ? Date(icEnd) + " falls in G/L period " + Num(*fallsIn) +
                          (sameNumber > 1 ? kYears[fallsAt.year] : "") + " (" +
                          Span(fallsStart, fallsEnd) + ")."
                    : Date(icEnd) + " falls in no period of the fiscal calendar" +
                          (first ? std::string(", which has no periods.")
                                 : " (which runs from " + Span(calendarStart, calendarEnd) + ").");

        // Has to be settled before the current period's number and dates are asked for below.
        if (gl.CurrentPosition().atEnd()) {
            c.met = false;
            c.lines.push_back("The fiscal calendar has no current period: nothing is open to I/C.");
            c.lines.push_back(
                "The current period is the one after period " + Num(lastPeriod) +
                " of the current fiscal year (fiscalCalendar.lastPeriod), and no period follows "
                "it: the year after has none.");
            c.lines.push_back(
                "Change: set fiscalCalendar.lastPeriod lower, or give the year after its periods.");
            return;
        }
        const int current = gl.CurrentGLPeriod();
        std::int32_t cs = 0, ce = 0;
        gl.GLPeriodDates(static_cast<std::int16_t>(current), cs, ce);
        const std::string currentText =
            "The current G/L period is " + Num(current) + " (" + Span(cs, ce) + "), " +
            (lastPeriod == 0
                 ? std::string("the first period of the current fiscal year")
                 : "the one after period " + Num(lastPeriod) + " of the current fiscal year") +
            " (fiscalCalendar.lastPeriod is " + Num(lastPeriod) + ").";

        // The periods a posting may use: from the current one up to the first closed one.
        const int bound = gl.LastGLPeriodNumber();
        int p = current;
        // Stops at the first closed period, or one past the bound. With current period 5, bound 24
        // and period 8 closed, p ends at 8, so the last usable period is 7. With none closed, p
        // ends at 25 and the last is 24. If period 5 itself is closed, the last becomes 4, below
        // the current one, which is the case handled next.
        while (p <= bound && gl.GLPeriodState(static_cast<std::int16_t>(p)) != kPeriodStateClosed)
            ++p;
        const int last = p - 1;
        const bool closedAhead = p <= bound;
        if (last < current) {
            c.met = false;
            c.lines.push_back("The current G/L period " + Num(current) +
                              " is closed (state 3): no period is open to a posting.");
            c.lines.push_back(currentText);
            c.lines.push_back("Change: the state of period " + Num(current) + " in " + kStateKeys +
                              ", or fiscalCalendar.lastPeriod to make a later period the current "
                              "one.");
            return;
        }
        std::int32_t ls = 0, le = 0;
        gl.GLPeriodDates(static_cast<std::int16_t>(last), ls, le);
        std::string usable = last == current ? "A posting may use only G/L period " + Num(current) +
                                                   " (" + Span(cs, ce) + ")"
                                             : "A posting may use G/L periods " + Num(current) +
                                                   " to " + Num(last) + " (" + Span(cs, le) + ")";
        usable += closedAhead ? ": the periods from the current one up to the first closed one, " +
                                    Num(p) + " (state 3)."
                              : ": the periods from the current one to the end of the calendar, "
                                "where no period is closed.";
        std::string ten;
        // Said only when the open range reaches past the table the check uses. With periods 5 to
        // 20 open and a table of 5 to 14, the line is added; with 5 to 12 open it stays empty and
        // is left out.
        if (!table.empty() && table.back().period < last)
            ten = "Only the ten from the current period on count for the I/C period: " +
                  Num(table.front().period) + " to " + Num(table.back().period) + " (" +
                  Span(table.front().start, table.back().end) + ").";

        // The two facts behind a misfit: whether the end date lies in a period of the table, and
        // how many of its periods come after the I/C period. In a table of 5 to 14, I/C period 13
        // leaves one later period and 14 leaves none.
        bool found = false;
        int later = 0;
        for (const PeriodSlot& s : table) {
            if (s.start <= icEnd && icEnd <= s.end) found = true;
            if (s.period > icPeriod) ++later;
        }

        if (ok) {
            c.lines.push_back("The I/C period, G/L period " + Num(icPeriod) + " ending " +
                              Date(icEnd) + ", fits the G/L fiscal calendar: " + fallsText);
            c.lines.push_back(currentText);
            c.lines.push_back(usable);
            if (!ten.empty()) c.lines.push_back(ten);
            // The check can accept a record whose number and end date point to different periods.
            // That is only noted, and the condition stays met.
            if (fallsIn && *fallsIn != icPeriod)
                c.lines.push_back("Note: the I/C period number " + Num(icPeriod) +
                                  " is not the period its end date falls in, " + Num(*fallsIn) +
                                  ".");
            return;
        }
        c.met = false;
        c.lines.push_back("The Inventory Control period does not fit the G/L fiscal calendar.");
        c.lines.push_back(icText);
        c.lines.push_back(fallsText);
        c.lines.push_back(currentText);
        c.lines.push_back(usable);
        if (!ten.empty()) c.lines.push_back(ten);
        // Gives the first reason that applies: before the current period, at or after the closed
        // one, or beyond the table. If none of these applies, for instance when the date is in no
        // period, the sentence ends without a reason.
        if (!found) {
            std::string why = "So the I/C period end date " + Date(icEnd) +
                              " is not in a period a posting may use";
            const PeriodPosition now = gl.CurrentPosition();
            // Compared by place in the calendar, year first, because period numbers may start anew
            // each year: period 12 of year 0 comes before period 1 of year 1, although its number
            // is higher.
            if (fallsIn && (fallsAt.year < now.year ||
                            (fallsAt.year == now.year && fallsAt.period < now.period)))
                why += ": its period is before the current one.";
            else if (fallsIn && closedAhead && *fallsIn >= p)
                why += ": its period lies at or after the closed period " + Num(p) + ".";
            else if (fallsIn && !table.empty() && *fallsIn > table.back().period)
                why += ": its period is more than ten periods after the current one.";
            else
                why += ".";
            c.lines.push_back(why);
        }
        // Independent of the end date test above, so both reasons can appear in one report.
        if (later == 0)
            c.lines.push_back(
                "No period a posting may use comes after the I/C period " + Num(icPeriod) +
                (table.empty()
                     ? std::string()
                     : " (the last one that counts is " + Num(table.back().period) + ")") +
                ": a posting needs one, to move the I/C period on to.");
        c.lines.push_back(Suggestion(icEnd));
    }

    // The I/C period nearest the one given that the check accepts, found by the check itself.
    std::string Suggestion(std::int32_t icEnd) {
        ICStatusRecord& ic = icgl_.init.icStatus();
        // A full copy, because ic is a reference to the record that the trials overwrite.
        const ICStatusRecord kept = ic;
        // A copy as well: each trial runs the check, which builds the table anew, so the loop must
        // not walk the live one.
        const std::vector<PeriodSlot> table = icgl_.init.periodTable();
        std::optional<PeriodSlot> best;
        for (const PeriodSlot& s : table) {
            ic.PeriodEndDate = s.end;
            ic.PeriodNumber = s.period;
            if (!PeriodFits()) continue;
            const auto distance = [&](const PeriodSlot& x) {
                // Widened before the subtraction, so that two distant dates cannot overflow 32
                // bits.
                return std::llabs(static_cast<long long>(x.end) - icEnd);
            };
            // A tie keeps the period met first. For end dates 100, 130 and 160 and a wanted date
            // of 145, both 130 and 160 are 15 away, and 130 stays.
            if (!best || distance(s) < distance(*best)) best = s;
        }
        // The record must be restored before the check is run again, so that the table is built
        // from the real values. The location, item ID and department checks read this same record
        // afterwards and would otherwise report the values of the last trial.
        ic = kept;
        PeriodFits();  // the table of the record as it is, again
        if (!best)
            return std::string(
                       "Change: no I/C period fits this calendar; open a later period with ") +
                   kStateKeys + ", or move the current period with fiscalCalendar.lastPeriod.";
        return "Change: in the \"icStatus\" section of the company description, set "
               "\"periodEndDate\": \"" +
               Date(best->end) + "\" and \"periodNumber\": " + Num(best->period) + " (G/L period " +
               Num(best->period) + ", " + Span(best->start, best->end) +
               "); or change the calendar: fiscalCalendar.lastPeriod moves the current period, " +
               kStateKeys + " opens or closes periods.";
    }

    // Goes on after a failure, so that the report names every file that does not open and not just
    // the first.
    void Files() {
        StartCondition& c = Add("Company files", Kind::kRefusal);
        for (const SetFile& f : kRunFiles) {
            Status status = st::kOk;
            if (f.file == 0)
                icgl_.gl.OpenGLStatus(status);
            else
                icgl_.files.OpenICFile(f.file, f.key, status);
            if (status == st::kOk) continue;
            // The condition is still met only at the first failure, so this heading is written
            // once and stands above the file lines. It must be tested before the flag is cleared.
            if (c.met) c.lines.push_back("Not every file of the posting run opens.");
            c.met = false;
            c.lines.push_back("The " + std::string(f.name) + " file does not open (" +
                              StatusText(status) + ").");
        }
        if (c.met)
            c.lines.push_back("Every file of the posting run opens.");
        else
            c.lines.push_back(kSetUpAgain);
    }

    void Locations() {
        StartCondition& c = Add("Locations", Kind::kWarning);
        const int counted = icgl_.init.icStatus().NumberOfLocations.get();
        // The scan the posting makes for the quantity records of a Tangible item.
        Status status = st::kOk;
        icgl_.files.OpenICFile(kICLocFile, 2, status);
        std::vector<std::string> codes;
        LocationRecord loc{};
        int mode = kReadAtOrAfter;
        // Any status other than ok ends the scan, whether it comes from the open, from a read
        // error or from the end of the file. The codes collected so far are what the report
        // counts.
        while (status == st::kOk) {
            icgl_.files.ReadLoc(loc, mode, 2, status);
            if (status != st::kOk) break;
            codes.push_back(loc.Location.str());
            mode = kReadNext;
        }
        const int have = static_cast<int>(codes.size());
        std::string list;
        for (const std::string& code : codes) list += (list.empty() ? "" : ", ") + code;
        const std::string held =
            have == 0 ? std::string("no location record")
                      : Num(have) + (have == 1 ? " location record (" : " location records (") +
                            list + ")";
        // More records than counted is no fault: with 3 records and a count of 2, the text says
        // that the first 2 are used. Only a count above the number of records, such as 5 against
        // 3, is a warning.
        if (counted <= have) {
            if (counted < 1)
                c.lines.push_back(
                    "The I/C status record counts no locations (icStatus.numberOfLocations): a "
                    "Tangible item is posted without quantity records.");
            else if (counted < have)
                c.lines.push_back("The I/C status record counts " + Num(counted) +
                                  " locations (icStatus.numberOfLocations) of the " + held +
                                  ": a Tangible item gets quantity records for the first " +
                                  Num(counted) + " only.");
            else
                c.lines.push_back("Every Tangible item gets a quantity record at each of the " +
                                  held + ".");
            return;
        }
        c.met = false;
        c.lines.push_back("The I/C status record counts " + Num(counted) +
                          " locations (icStatus.numberOfLocations), but the company has " + held +
                          ".");
        c.lines.push_back(
            "The posting of the first Tangible item fails when it finds no further location, and "
            "that stops the run.");
        c.lines.push_back("Change: set \"numberOfLocations\": " + Num(have) +
                          " in the \"icStatus\" section (or leave it out: it is then the number of "
                          "locations listed), or list the missing locations under \"locations\".");
    }

    // Not a condition of the start, but what every entry's item ID is checked against: said here
    // so that the person preparing an import knows it before the first entry is rejected.
    void ItemIds() {
        // Never marked as unmet, so it shows as "ok" in the full listing and is left out when only
        // unmet conditions are wanted.
        StartCondition& c = Add("Item ID format", Kind::kWarning);
        const int width = icgl_.init.icStatus().ItemIdPrefixWidth.get();
        std::string words = ItemIdFormatInWords(width);
        // Relies on the text not being empty, since removing the last character of an empty string
        // is undefined.
        words.pop_back();  // its full stop, after which the key is named
        c.lines.push_back(words + "; the prefix width is icStatus.itemIdPrefixWidth, " +
                          Num(width) + ".");
    }

    void DefaultDepartment() {
        StartCondition& c = Add("Default department", Kind::kWarning);
        const int number = icgl_.init.icStatus().DefaultDepartment.get();
        Status status = st::kOk;
        icgl_.files.OpenICFile(kICDeptFile, 1, status);
        DepartmentRecord dept{};
        // The number is placed in the key field of an otherwise zeroed record, and the exact read
        // then looks it up.
        dept.DepartmentNumber = static_cast<std::int16_t>(number);
        if (status == st::kOk) icgl_.files.ReadDept(dept, kReadExact, status);
        if (status == st::kOk) {
            c.lines.push_back("An entry without a DepartmentID goes to department " + Num(number) +
                              " (icStatus.defaultDepartment), which exists.");
            return;
        }
        std::string listed;
        DepartmentRecord d{};
        Status s = st::kOk;
        // Lists the existing departments for the advice below. The scan has its own status and its
        // own zeroed record, because the failed read above has left a status that would stop the
        // loop at once.
        for (int mode = kReadAtOrAfter; s == st::kOk; mode = kReadNext) {
            icgl_.files.ReadDept(d, mode, s);
            if (s == st::kOk)
                listed += (listed.empty() ? "" : ", ") + Num(d.DepartmentNumber.get());
        }
        c.met = false;
        c.lines.push_back("The default department " + Num(number) +
                          " (icStatus.defaultDepartment) does not exist.");
        c.lines.push_back(
            "Every entry without a DepartmentID is given it and rejected with \"There is no "
            "department with this department ID.\"");
        c.lines.push_back(
            "Change: set \"defaultDepartment\" in the \"icStatus\" section to one of the "
            "departments" +
            (listed.empty() ? std::string(" (the company has none: list one under \"departments\")")
                            : " (" + listed + ")") +
            ".");
    }

    // Finds out by taking the lock and giving it back at once, so for a moment this check holds
    // the lock itself. The answer is true only for that moment: another posting may take the lock
    // before the caller starts one.
    void PostingLock() {
        StartCondition& c = Add("Posting lock", Kind::kRefusal);
        if (icgl_.trans.LockICPosting()) {
            icgl_.trans.UnlockIC();
            c.lines.push_back("No other posting holds the company now.");
            return;
        }
        c.met = false;
        c.lines.push_back(
            "Another posting holds the company's posting lock now: a posting started now would be "
            "refused.");
        c.lines.push_back("Change: nothing in the description; post when that run has ended.");
    }

    Host& host_;
    ICGL icgl_;
    GLStatusRecord gl_{};
    // These two flags record that a read succeeded, not that its condition was met, and decide
    // which of the later checks can run.
    bool glRead_ = false;
    bool icRead_ = false;
    StartCheckReport report_;
};

}  // namespace

// Unmet warnings do not count here, so a report whose only unmet condition is the location count
// can still start. A report without conditions also gives true.
bool StartCheckReport::canStart() const {
    return std::none_of(conditions.begin(), conditions.end(), [](const StartCondition& c) {
        return !c.met && c.kind == StartCondition::Kind::kRefusal;
    });
}

// Counts warnings as well as refusals, so it can be true while canStart is true too.
bool StartCheckReport::anyUnmet() const {
    return std::any_of(conditions.begin(), conditions.end(),
                       [](const StartCondition& c) { return !c.met; });
}

// Builds a new explainer for each call, so no file state or report is carried over from an earlier
// one.
StartCheckReport ExplainStartChecks(Host& host, bool askPostingLock) {
    // The explainer owns a set of the run's I/C and G/L objects, too large for a small stack.
    auto explainer = std::make_unique<Explainer>(host);
    return explainer->Run(askPostingLock);
}

std::vector<std::string> StartCheckLines(const StartCheckReport& report, bool unmetOnly) {
    std::vector<std::string> out;
    for (const StartCondition& c : report.conditions) {
        if (unmetOnly && c.met) continue;
        std::string verdict = c.met ? "ok" : c.kind == Kind::kRefusal ? "REFUSED" : "WARNING";
        // Pads with blanks so that the names line up: "ok" gets seven and "REFUSED" two.
        verdict.resize(kVerdictWidth, ' ');
        // The first line carries the verdict and the name. The following ones are indented by 11
        // blanks, the verdict width plus two, and so stand slightly inside the name. A condition
        // without lines gives no output.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            out.push_back(i == 0 ? verdict + c.name + ": " + c.lines[i]
                                 : std::string(kVerdictWidth + 2, ' ') + c.lines[i]);
    }
    return out;
}

}  // namespace itpost
