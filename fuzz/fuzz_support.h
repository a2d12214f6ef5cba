// What the fuzz targets share: a host for the import reader alone (messages go through the real
// catalogue, paths lead into a scratch directory, every other service is inert), the split of an
// input into a field description and an import, and the check that stops a target on a broken
// promise (libFuzzer then keeps the input that broke it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/reader.h"
#include "support/null_host.h"

namespace itpost::fuzz {

class ReaderHost : public testing::NullHost {
  public:
    explicit ReaderHost(std::string directory) : directory_(std::move(directory)) {}
    std::string buildPath(std::string_view name, std::string_view path1,
                          std::string_view path2) override;
    std::string messageText(int number, int group, const MessageParams& params,
                            std::string_view label) override;
    void showMessage(int number, int group, const MessageParams& params,
                     std::string_view label) override;

  private:
    std::string directory_;
};

// An input of the form <description> NUL <import>. Without a NUL the whole input is the import
// and the description is the given default.
struct SplitInput {
    std::string_view description;
    std::string_view import;
};
SplitInput Split(std::string_view bytes, std::string_view defaultDescription);

// The 31 known item fields, each of the given width, and an unknown one in the middle.
std::string EveryFieldDescription(int width, std::string_view datePattern = {});

// Writes bytes to path (replacing it).
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Stops the process with the message when ok is false: a crash that libFuzzer records.
void Require(bool ok, const std::string& what);

}  // namespace itpost::fuzz
