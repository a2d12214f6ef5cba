// The error list of the entry in hand: at most 99 errors, each naming the field it concerns by its
// error field number (the field's position on the report's first screen image).
#pragma once
#include <array>
#include <cstdint>

#include "host/host.h"

namespace itpost {

struct EntryError {
    std::uint16_t field = 0;   // error field number, 0 to 255
    std::uint16_t number = 0;  // message number
    std::uint16_t group = 0;   // message group: 3 validation, 8 reading
    Text<40> params{};         // message parameters, cut to 40 characters
};

class ErrorList {
  public:
    static constexpr int kMaxErrors = 99;

    // Appends one error; the 100th and later errors of an entry are dropped.
    void AddError(std::uint8_t field, std::uint16_t number, std::uint16_t group,
                  const MessageParams& params);
    void AddError(std::uint8_t field, std::uint16_t number, std::uint16_t group) {
        AddError(field, number, group, MessageParams{});
    }

    int count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const EntryError& operator[](int i) const { return items_[static_cast<std::size_t>(i)]; }
    bool HasField(std::uint16_t field) const;
    // True when the list is exactly the one error of an entry that could not be read, or holds
    // only errors of the entry as a whole (kEntryLevelField).
    bool IsUnreadableOnly() const;
    // Removes every error with this message number and group (the selling multiple note of an
    // entry that is posted).
    void Discard(std::uint16_t number, std::uint16_t group);
    void clear() { count_ = 0; }

  private:
    int count_ = 0;
    std::array<EntryError, kMaxErrors> items_{};
};

// The error field number of an error of the entry as a whole: it marks no field.
inline constexpr std::uint16_t kEntryLevelField = 255;

// The message of a field that could not be read, and the note of a selling multiple above 99.
inline constexpr std::uint16_t kMsgUnreadableField = 10, kGroupImport = 8;
inline constexpr std::uint16_t kMsgSellingMultipleNote = 75;
inline constexpr std::uint16_t kGroupIC = 3;

}  // namespace itpost
