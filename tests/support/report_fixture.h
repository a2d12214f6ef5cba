// A company data directory for report tests: set up from a small company description (G/L status
// record with the company name, a fiscal calendar, the I/C status record) and served by a real
// host whose date and time are fixed, so that the header of a report is the same on every run.
// Also the comparison of a report with a golden file under tests/golden/.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gl/glfiles.h"
#include "host/context.h"
#include "host/real_host.h"
#include "support/temp_dir.h"

namespace itpost::testing {

inline constexpr std::string_view kReportCompanyName = "Harbour Lane Hardware Ltd";

struct ReportCompanyOptions {
    std::string companyName = std::string(kReportCompanyName);
    // false: the data directory holds no company files, so the G/L status record cannot be read.
    bool companyFiles = true;
    // The user's print settings in the host context; the host's defaults when not given.
    std::optional<ContextSettings> context;
};

class ReportCompany {
  public:
    // The fixed clock of the host: 15 March 2026, 09:30 ("03/15/26" and "09:30" in headers).
    static constexpr int kYear = 2026, kMonth = 3, kDay = 15, kHour = 9, kMinute = 30;

    explicit ReportCompany(ReportCompanyOptions options = {});

    const std::string& dataDir() const { return dataDir_; }
    RealHost& host() { return *host_; }
    GLFiles& gl() { return *gl_; }

    // The whole report file NAME.RPT of the data directory; empty when there is none.
    std::string reportBytes(std::string_view name) const;
    // The settings the host context file holds now.
    ContextSettings contextSettings() const;

  private:
    TempDir temp_;
    std::string dataDir_;
    std::unique_ptr<RealHost> host_;
    std::unique_ptr<GLFiles> gl_;
};

// A report as text lines for reading and comparing: each form feed is shown as a line "[FF]".
std::string ShowPages(std::string_view reportBytes);

// Compares text line by line with the golden file at path (kept under tests/golden/) and reports
// the first lines that differ. With the environment variable ITPOST_UPDATE_GOLDEN=1 the golden
// file is written instead (read it through against the screen tables before keeping it).
void ExpectMatchesGolden(const std::string& text, const std::string& path);

}  // namespace itpost::testing
