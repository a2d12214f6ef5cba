// The host context record of a data directory, kept in <directory>/context.json so that what the
// module writes back (0901h) is what the next read (0900h) returns, in this run and the next.
//
// The file is readable and may be edited by hand:
//   {"DataPath1": "", "DataPath2": "", "PrintSetting358": 0, "PrintSetting398": 0,
//    "PageLength": 66, "PrintDestination": "Print"}
// A missing file, or a missing key, means the default shown. Keys the host does not know are kept
// when the file is written back. The current date is not kept: the host fills it on every read.
#pragma once
#include <cstdint>
#include <string>

#include "host/host.h"

namespace itpost {

struct ContextSettings {
    std::string dataPath1;  // at most 8 characters
    std::string dataPath2;  // at most 6 characters
    std::int16_t printSetting358 = 0;
    std::uint8_t printSetting398 = 0;
    std::int16_t pageLength = 66;
    std::string printDestination = "Print";  // at most 6 characters

    bool operator==(const ContextSettings&) const = default;
};

class ContextFile {
  public:
    static constexpr const char* kFileName = "context.json";

    explicit ContextFile(std::string directory);

    // Reads the file; a missing file leaves the defaults. False, with the reason in error, when
    // the file cannot be read or does not hold valid settings (a text longer than its field, a
    // number out of its range): the host does not guess at a damaged context.
    bool load(std::string& error);
    // Writes the settings: to a temporary file beside it, then renamed over it, so that a
    // failure leaves the former file whole. False, with the reason in error, on failure.
    bool save(std::string& error);

    const ContextSettings& settings() const { return settings_; }
    void setSettings(const ContextSettings& s) { settings_ = s; }
    std::string path() const;

    // The record as the module sees it (every byte the settings do not give is 0).
    HostContext record(std::int32_t currentDate) const;
    static ContextSettings FromRecord(const HostContext& ctx);

  private:
    std::string directory_;
    ContextSettings settings_;
    std::string extra_;  // keys the host does not know, as a JSON object text
};

}  // namespace itpost
