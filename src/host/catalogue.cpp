#include "host/catalogue.h"

#include <algorithm>

namespace itpost {

std::optional<std::string_view> CatalogueLookup(int group, int number) {
    const CatalogueText* begin = kCatalogueTexts;
    const CatalogueText* end = kCatalogueTexts + kCatalogueTextCount;
    const CatalogueText* it = std::lower_bound(
        begin, end, std::pair{group, number}, [](const CatalogueText& t, auto key) {
            return t.group != key.first ? t.group < key.first : t.number < key.second;
        });
    if (it == end || it->group != group || it->number != number) return std::nullopt;
    return std::string_view(it->text);
}

std::string SubstituteParameters(std::string_view pattern, std::string_view p1, std::string_view p2,
                                 std::string_view p3) {
    std::string out;
    out.reserve(pattern.size() + p1.size() + p2.size() + p3.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            if (next == '1' || next == '2' || next == '3') {
                out.append(next == '1' ? p1 : next == '2' ? p2 : p3);
                ++i;
                continue;
            }
            if (next == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::string CatalogueMessage(int number, int group, const MessageParams& params) {
    const std::string p1 = MessageParameter(params, 1);
    const std::string p2 = MessageParameter(params, 2);
    const std::string p3 = MessageParameter(params, 3);
    if (auto pattern = CatalogueLookup(group, number))
        return SubstituteParameters(*pattern, p1, p2, p3);
    std::string text = "Message " + std::to_string(number) + " of group " + std::to_string(group);
    if (!p1.empty() || !p2.empty()) {
        text += " (";
        if (!p1.empty()) text += "1: " + p1;
        if (!p1.empty() && !p2.empty()) text += "; ";
        if (!p2.empty()) text += "2: " + p2;
        text += ")";
    }
    return text;
}

}  // namespace itpost
