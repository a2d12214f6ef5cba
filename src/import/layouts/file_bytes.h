// The bytes [from, to) of an import file handed to a sink piece by piece, for the record sources
// that read through a buffer of their own (CSV, DIF): from the buffer when it holds them, else
// read again from the file in pieces of a fixed size, however long the range is, and the file's
// position put back just past the buffered bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "import/textio.h"

namespace itpost {

template <typename Sink>
void FileBytes(InputFile& file, const std::vector<char>& buffer, std::int64_t bufferOffset,
               std::size_t have, std::int64_t from, std::int64_t to, Sink&& sink, Status& status) {
    status = st::kOk;
    if (from >= bufferOffset && to <= bufferOffset + static_cast<std::int64_t>(have)) {
        if (to > from)
            sink(std::string_view(buffer.data() + (from - bufferOffset),
                                  static_cast<std::size_t>(to - from)));
        return;
    }
    // The file's own position stands just past the buffered bytes; it is put back there.
    const std::int64_t resume = bufferOffset + static_cast<std::int64_t>(have);
    file.Seek(from, status);
    std::vector<char> piece(1 << 16);
    while (status == st::kOk && from < to) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(to - from, static_cast<std::int64_t>(piece.size())));
        file.Read(piece.data(), n, status);
        if (status != st::kOk) break;
        sink(std::string_view(piece.data(), n));
        from += static_cast<std::int64_t>(n);
    }
    Status back = st::kOk;
    file.Seek(resume, back);
    if (status == st::kOk) status = back;
}

}  // namespace itpost
