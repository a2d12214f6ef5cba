// TempDir: a fresh directory under the system's temporary directory for one test, removed with
// everything in it when the object goes. Files are named relative to it.
#pragma once
#include <string>
#include <string_view>

namespace itpost::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of a name inside the directory.
    std::string file(std::string_view name) const;
    // Writes bytes to a file inside the directory (replacing it) and returns its full path.
    std::string write(std::string_view name, std::string_view bytes) const;
    // The bytes of a file inside the directory; empty when it cannot be read.
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // Makes a subdirectory and returns its full path.
    std::string makeDirectory(std::string_view name) const;

  private:
    std::string path_;
};

}  // namespace itpost::testing
