// I/C initialisation: the host-wide posting lock, the one transaction of the start, and the checks
// that I/C is set up and that its period fits the G/L fiscal calendar (InitIC, ICPeriodOK).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "gl/gl_records.h"
#include "host/host.h"
#include "ic/records.h"

namespace itpost {

class ICFiles;
class GLFiles;

// The words of the host-wide posting lock (1E02h): whatever changes the company's items holds it.
inline constexpr int kPostingLockA = 0, kPostingLockB = 0, kPostingLockC = 2;

// The run's posting lock and start-up transaction. Both flags are false at start.
class ICTrans {
  public:
    explicit ICTrans(Host& host) : host_(host) {}

    // True when the lock is held now (already held, or granted by the host; 1E02h (0, 0, 2)).
    bool LockICPosting();
    // Releases the lock when held (1E03h (0, 0, 2)). Safe to call on every path.
    void UnlockIC();
    // Opens a host transaction unless one is open (0C00h).
    void BeginICTrans();
    // Commits the transaction opened by BeginICTrans, if any (0C02h).
    void CommitICTrans();

    bool lockHeld() const { return lockHeld_; }
    bool transactionOpen() const { return transactionOpen_; }

  private:
    Host& host_;
    bool lockHeld_ = false;
    bool transactionOpen_ = false;
};

// Catalogue messages of group 3 that initialisation shows.
inline constexpr int kICMessageGroup = 3;
inline constexpr int kMsgICReadFailed = 1;
inline constexpr int kMsgGLNotReady = 2;
inline constexpr int kMsgICNotSetUp = 3;
inline constexpr int kMsgICSetupStage1 = 9;
inline constexpr int kMsgICSetupStage3 = 10;
inline constexpr int kMsgICPeriodNotOpen = 165;

// The run mode of the posting run.
inline constexpr int kRunModePosting = 4;

// One slot of the period table of ICPeriodOK.
struct PeriodSlot {
    std::int16_t period = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
};
inline constexpr int kPeriodSlots = 10;

// I/C initialisation. Owns the run's copy of the I/C status record, the zero amount and the G/L
// status record read at the start.
class ICInit {
  public:
    ICInit(Host& host, ICTrans& trans, ICFiles& files, GLFiles& gl)
        : host_(host), trans_(trans), files_(files), gl_(gl) {}

    // Returns only when I/C is ready for the run; every failed check shows its message of group 3
    // and ends the module (AbortIC throws ModuleExit after releasing the posting lock). The I/C
    // status record then carries the date of this use, unless stampLastUse is false (a trial,
    // which must leave every record as it was).
    void InitIC(int runMode, bool stampLastUse = true);

    // The I/C period (end date and number of the I/C status record) lies in a usable period of
    // the calendar and a later usable period exists.
    bool ICPeriodOK();

    // The period table the last ICPeriodOK built, for diagnostics: slots from the current
    // period on; empty when no period was usable.
    const std::vector<PeriodSlot>& periodTable() const { return periodTable_; }

    ICStatusRecord& icStatus() { return icStatus_; }
    const ICStatusRecord& icStatus() const { return icStatus_; }
    const Decimal& zeroAmount() const { return zero_; }
    const GLStatusRecord& glStatus() const { return glStatus_; }

  private:
    [[noreturn]] void Fail(int message, const char* label);

    Host& host_;
    ICTrans& trans_;
    ICFiles& files_;
    GLFiles& gl_;
    ICStatusRecord icStatus_{};
    GLStatusRecord glStatus_{};
    Decimal zero_{};
    std::vector<PeriodSlot> periodTable_;
};

}  // namespace itpost
