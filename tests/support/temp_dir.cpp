/*
 * Gives a test its own directory, created with a unique name on construction and removed on
 * destruction. The other methods build on file(), which only joins a name to the directory's path
 * and touches nothing on disk.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace itpost::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "itpost-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // The error_code overloads report failures here instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A directory gets its permissions back before increment() descends into it. Links are
        // passed over because permissions() follows them and would change a target that may lie
        // outside.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator yields only what lies below path_, so the directory itself is handled
    // separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string TempDir::read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDir::exists(std::string_view name) const {
    std::error_code ec;
    return std::filesystem::exists(file(name), ec);
}

std::string TempDir::makeDirectory(std::string_view name) const {
    std::string p = file(name);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace itpost::testing
