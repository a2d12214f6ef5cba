#include "cli/commands.h"

namespace itpost::cli {

std::string ShellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

}  // namespace itpost::cli
