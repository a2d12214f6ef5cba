// The host's message catalogue: texts by (group, number) with up to two parameters, %1 and %2.
// The texts themselves live in catalogue_texts.cpp, one table, so that they can be read and
// corrected in one place.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace itpost {

struct CatalogueText {
    int group;
    int number;
    const char* text;
};

// Every text of the catalogue, in group and number order (catalogue_texts.cpp).
extern const CatalogueText kCatalogueTexts[];
extern const std::size_t kCatalogueTextCount;

// The stored text of a message, with its %1, %2 and %3 marks; nothing when it is not in the
// catalogue.
std::optional<std::string_view> CatalogueLookup(int group, int number);

// Replaces %1, %2 and %3 in pattern by the parameter texts. The parameters are inserted as they
// stand: a % in a parameter is only a character, never read as a mark. "%%" is one "%".
std::string SubstituteParameters(std::string_view pattern, std::string_view p1, std::string_view p2,
                                 std::string_view p3 = {});

// The text of a message with its parameters (0B01h). A message the catalogue does not hold still
// says which it was and what its parameters were, so nothing reported is ever lost.
std::string CatalogueMessage(int number, int group, const MessageParams& params);

}  // namespace itpost
