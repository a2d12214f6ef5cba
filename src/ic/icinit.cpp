#include "ic/icinit.h"

#include <algorithm>

#include "gl/glfiles.h"
#include "ic/icfiles.h"

namespace itpost {

namespace {
// The three words of the posting lock: the suite's I/C posting lock.
constexpr int kLockA = kPostingLockA, kLockB = kPostingLockB, kLockC = kPostingLockC;

constexpr const char* kLabelInit = "Init IC";
constexpr const char* kLabelReadGL = "InitIC- read GL";
constexpr const char* kLabelReadStatus = "InitIC- read status";
}  // namespace

bool ICTrans::LockICPosting() {
    if (lockHeld_) return true;
    lockHeld_ = host_.acquireLock(kLockA, kLockB, kLockC);
    return lockHeld_;
}

void ICTrans::UnlockIC() {
    if (!lockHeld_) return;
    host_.releaseLock(kLockA, kLockB, kLockC);
    lockHeld_ = false;
}

void ICTrans::BeginICTrans() {
    if (transactionOpen_) return;
    host_.beginTransaction();
    transactionOpen_ = true;
}

void ICTrans::CommitICTrans() {
    if (!transactionOpen_) return;
    host_.commitTransaction();
    transactionOpen_ = false;
}

void ICInit::Fail(int message, const char* label) {
    MessageParams params{};
    host_.showMessage(message, kICMessageGroup, params, label);
    files_.AbortIC();
}

void ICInit::InitIC(int runMode, bool stampLastUse) {
    host_.setPromptLine(3);
    host_.setPromptColumn(0);
    host_.readContext(files_.context());

    Status status = st::kOk;
    gl_.ReadGLStatus(glStatus_, status);
    if (status != st::kOk) Fail(kMsgICReadFailed, kLabelReadGL);
    if (glStatus_.Ready == 0) Fail(kMsgGLNotReady, kLabelInit);

    host_.decFromLong(0, zero_);

    files_.OpenICFile(kICStatusFile, 1, status);
    files_.ReadICStatus(icStatus_, status);
    if (status == st::kNoRecordNumber) Fail(kMsgICNotSetUp, kLabelInit);
    if (status != st::kOk) Fail(kMsgICReadFailed, kLabelReadStatus);

    const int stage = icStatus_.SetupStage;
    if (stage < runMode) {
        if (stage == kSetupNotStarted) Fail(kMsgICNotSetUp, kLabelInit);
        if (stage == kSetupStage1) Fail(kMsgICSetupStage1, kLabelInit);
        if (stage == kSetupStage3) Fail(kMsgICSetupStage3, kLabelInit);
    }

    if (!ICPeriodOK()) Fail(kMsgICPeriodNotOpen, kLabelInit);
    if (!stampLastUse) return;

    // Stamp the date of this use; what fails here does not stop the run (the posting's own
    // writes will meet the same fault and end the module through the I/C error path).
    trans_.BeginICTrans();
    files_.OpenICFile(kICStatusFile, 1, status);
    files_.ReadICStatus(icStatus_, status);
    icStatus_.LastUseDate = files_.context().CurrentDate.get();
    files_.WriteICStatus(icStatus_, status);
    trans_.CommitICTrans();
}

bool ICInit::ICPeriodOK() {
    periodTable_.clear();
    // Nothing lies ahead of the last closed period: no period is open to I/C.
    if (gl_.CurrentPosition().atEnd()) return false;

    const int c = gl_.CurrentGLPeriod();
    // The search for the first closed period ends with the calendar: past the greatest period
    // number ahead, no period is closed and every period up to the end is usable.
    const int bound = gl_.LastGLPeriodNumber();
    int p = c;
    while (p <= bound && gl_.GLPeriodState(static_cast<std::int16_t>(p)) != kPeriodStateClosed) ++p;
    int last = p - 1;
    if (last < c) return false;
    // The table holds ten periods: the ten from the current period on, the nearest the I/C
    // period can be.
    last = std::min(last, c + kPeriodSlots - 1);

    for (int q = c; q <= last; ++q) {
        PeriodSlot s;
        s.period = static_cast<std::int16_t>(q);
        gl_.GLPeriodDates(s.period, s.start, s.end);
        periodTable_.push_back(s);
    }

    const std::int32_t icEnd = icStatus_.PeriodEndDate.get();
    const int icPeriod = icStatus_.PeriodNumber.get();
    bool found = false;
    int later = 0;
    for (const PeriodSlot& s : periodTable_) {
        if (s.start <= icEnd && icEnd <= s.end) found = true;
        if (s.period > icPeriod) ++later;
    }
    return found && later != 0;
}

}  // namespace itpost
