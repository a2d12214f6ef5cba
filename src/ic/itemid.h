// The item ID format. An item ID has at most 21 characters. With an item ID prefix width W below
// 20 (I/C status record) an ID has two parts, a prefix of 1 to W characters and a suffix, stored
// with the prefix filled with blanks to W + 1 characters; with W of 20 or more it is one part of
// at most 20 characters.
#pragma once
#include <cstdint>
#include <string>

#include "host/host.h"
#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost {

class ICFiles;

// Removes blanks (20h only) at both ends.
template <std::size_t N>
void TrimText(Text<N>& text) {
    text.trim();
}

// The status of an ID that does not fit the format.
inline constexpr Status kItemIdBadFormat = 1;

// The format on its own, for a given prefix width: FormatItemID's step, and the whole check of
// GetItemID short of reading the master record (status 0 with id in its stored form, or
// kItemIdBadFormat with id unchanged).
void FormatItemIDWithWidth(Text<21>& id, int width);
Status NormaliseItemID(Text<21>& id, int width);

// The format in words for people who type item IDs, with an example made from the format itself
// (an ID that NormaliseItemID accepts as it stands): "An item ID is a prefix of 1 to 3
// characters, a blank and a suffix of up to 17 characters, with no "*" (for example ABC 1001)."
std::string ItemIdFormatInWords(int width);
// The example alone ("ABC 1001"; with a one-part format "ITEM1001").
std::string ItemIdExample(int width);

class ItemIdFormat {
  public:
    // The prefix width is read from icStatus at every call (the record is read during InitIC).
    ItemIdFormat(ICFiles& files, const ICStatusRecord& icStatus)
        : files_(files), icStatus_(icStatus) {}

    // Brings a two-part ID into its stored form; a one-part format or an ID without a usable
    // blank is left as it is.
    void FormatItemID(Text<21>& id) const;

    // Normalises the ID at the start of record in place. Status 1 when it does not fit the
    // format; otherwise the status of reading the item master record with that ID (key path 1,
    // mode 0): 0 it exists (the record is in the buffer), 101 it does not.
    void GetItemID(ItemMasterRecord& record, Status& status);

    int prefixWidth() const { return icStatus_.ItemIdPrefixWidth.get(); }

  private:
    ICFiles& files_;
    const ICStatusRecord& icStatus_;
};

}  // namespace itpost
