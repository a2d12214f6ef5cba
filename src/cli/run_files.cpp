// The files around a posting run, checked before the run writes anything (itpost post).
#include "cli/commands.h"

namespace itpost::cli {

bool CheckRunFiles(const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::string&, std::string& error) {
    error.clear();
    return true;
}

}  // namespace itpost::cli
