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

std::string ShellWord(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/' ||
                        c == ',' || c == ':' || c == '+' || c == '=';
        plain = plain && ok;
    }
    return plain ? word : ShellQuoted(word);
}

}  // namespace itpost::cli
