// The import as a whole: opening (request checks, worksheet header, field table), the record
// step, the rejected entries file, closing and the end-of-import call.
#include "import/reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "import/layouts/csv_records.h"
#include "import/layouts/dif_records.h"
#include "import/layouts/workbook.h"
#include "import/layouts/xlsx_rejects.h"

namespace itpost {

namespace {
constexpr std::string_view kOpenLabel = "OpenImport";
constexpr char kCtrlZByte = 0x1A;
}  // namespace

ImportReader::ImportReader(Host& host) : host_(host) {
    Reset();
}

ImportReader::~ImportReader() = default;

void ImportReader::Reset() {
    importSize_ = -1;
    rowsHanded_ = 0;
    progressDone_ = progressTotal_ = 0;
    Status ignored;
    if (importFile_.IsOpen()) importFile_.Close(ignored);
    if (rejectFile_ != kNoFile) CloseTextFile(rejectFile_, ignored);
    rejectFile_ = kNoFile;
    layout_ = kLayoutNone;
    rejectBase_.clear();
    rejectPath_.clear();
    recordStart_ = 0;
    recordLine_ = 0;
    recordCounter_ = 0;
    rowLimit_ = 32767;
    position_ = 0;
    lineLength_ = 0;
    lineTotal_ = 0;
    currentField_ = 0;
    datePattern_.clear();
    tableBuilt_ = false;
    fields_.clear();
    rowUnreadable_ = false;
    badField_.clear();
    badFieldList_.clear();
    fieldLength_ = 0;
    table_.reset();
    csv_ = nullptr;
    dif_ = nullptr;
    book_ = nullptr;
    bookRejects_.reset();
    entryErrors_.clear();
    headerRow_.clear();
    tableError_.clear();
    tableEnded_ = false;
    difTuples_ = difCountOffset_ = 0;
    difLineEnd_ = "\r\n";
    headerEndsWithLineEnd_ = true;
    rejectsCloseStatus_ = st::kOk;
    patternGiven_ = false;
    cellKind_ = 0;
    columnNames_.clear();
    skippedColumns_.clear();
    headerStart_ = headerEnd_ = 0;
    headerRead_ = false;
    csvHeaderWritten_ = false;
    quoteCutLine_ = 0;
    report_ = FieldReport{};
    csvChars_ = 0;
    csvLineBreak_ = false;
}

Text<4> ImportReader::LayoutKeyword(std::uint8_t layoutCode) {
    switch (layoutCode) {
        case kLayoutSDF:
            return Text<4>::From("SDF");
        case kLayoutDEL:
            return Text<4>::From("DEL");
        case kLayoutDIF:
            return Text<4>::From("DIF");
        case kLayoutTBX:
            return Text<4>::From("TBX");
        case kLayoutCSV:
            return Text<4>::From("CSV");
        case kLayoutXLSX:
            return Text<4>::From("XLSX");
        case kLayoutODS:
            return Text<4>::From("ODS");
        default:
            return Text<4>::From("");
    }
}

// The request is refused before anything is read or written when the run could not end (a
// layout without reader), or when the rejected entries file would land outside the data
// directory or on the import file itself (re-importing a corrected EXC.DEL under the exceptions
// name EXC would empty the file being read).
bool ImportReader::CheckRequest(std::string_view importFileName) {
    MessageParams params{};
    if (layout_ != kLayoutSDF && layout_ != kLayoutDEL && layout_ != kLayoutTBX &&
        !IsTableLayout(layout_)) {
        Text<4> keyword = LayoutKeyword(layout_);
        if (keyword.empty()) {
            host_.setNumberParameter(layout_, 1, params);
        } else {
            host_.setTextParameter(keyword.view(), 1, params);
        }
        host_.showMessage(importmsg::kNoReader, importmsg::kGroup, params, kOpenLabel);
        return false;
    }

    std::string_view name = rejectBase_.view();
    bool plain = !name.empty() && name.find("..") == std::string_view::npos &&
                 name.find_first_not_of(' ') != std::string_view::npos;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) plain = false;
    }
    if (!plain) {
        host_.setTextParameter(name, 1, params);
        host_.showMessage(importmsg::kBadExceptionsName, importmsg::kGroup, params, kOpenLabel);
        return false;
    }

    if (layout_ == kLayoutTBX) return true;  // worksheet entries are never copied
    Text<80> fileName{};
    fileName.append(rejectBase_.view());
    fileName.append(".");
    // Either workbook's rejected rows go to a workbook that every spreadsheet opens.
    fileName.append(IsWorkbookLayout(layout_) ? std::string_view("xlsx")
                                              : LayoutKeyword(layout_).view());
    HostContext context{};
    host_.readContext(context);
    rejectPath_ =
        host_.buildPath(fileName.view(), context.DataPath1.view(), context.DataPath2.view());
    if (SameFile(rejectPath_, importFile_.handle())) {
        host_.setTextParameter(importFileName, 1, params);
        host_.showMessage(importmsg::kRejectsIsImport, importmsg::kGroup, params, kOpenLabel);
        return false;
    }
    return true;
}

void ImportReader::OpenImport(std::string_view importFileName, std::string_view descriptionFileName,
                              const Text<9>& exceptionsFileName, std::uint16_t layoutCode,
                              std::int16_t& fieldCount, Status& status) {
    Reset();
    rejectBase_.assign(exceptionsFileName.view());
    status = st::kOk;
    fieldCount = 0;

    importFile_.Open(std::string(importFileName), status);
    if (status != st::kOk) return;  // no message: the caller ends the run
    layout_ = static_cast<std::uint8_t>(layoutCode & 0xFF);

    MessageParams params{};
    if (!CheckRequest(importFileName)) {
        status = kRefusedRequest;
    } else {
        if (layout_ == kLayoutTBX) {
            CheckSheetHeader(status);
            if (status != st::kOk) {
                host_.setTextParameter(importFileName, 1, params);
                host_.showMessage(importmsg::kBadSheet, importmsg::kGroup, params, kOpenLabel);
            }
        }
        if (status == st::kOk && IsTableLayout(layout_)) {
            if (OpenTableRows(importFileName, status))
                BuildCsvTable(importFileName, descriptionFileName, fieldCount, status);
        } else if (status == st::kOk) {
            BuildFT(descriptionFileName, fieldCount, status);
            if (status != st::kOk) {
                host_.setTextParameter(descriptionFileName, 1, params);
                host_.showMessage(importmsg::kBadDescription, importmsg::kGroup, params,
                                  kOpenLabel);
            }
        }
    }
    if (status != st::kOk) {
        Status ignored;
        CloseImport(ignored);
        return;
    }
    badField_.assign(fields_.size(), 0);
    badFieldList_.reserve(fields_.size());
}

void ImportReader::NextImportRecord(Status& status) {
    if (!importFile_.IsOpen()) {
        status = st::kNoImport;
        return;
    }
    status = st::kOk;
    ++recordsRead_;
    const std::int64_t lastStart = recordStart_, lastPrevious = previousRecordStart_;
    previousRecordStart_ = recordStart_;
    recordStart_ = importFile_.Tell();
    rowUnreadable_ = false;
    for (int i : badFieldList_) badField_[static_cast<std::size_t>(i)] = 0;
    badFieldList_.clear();
    switch (layout_) {
        case kLayoutSDF:
        case kLayoutDEL: {
            recordLine_ = importFile_.LineNumber();
            std::size_t length = 0;
            importFile_.ReadLine(kRecordCapacity, record_.data(), length, status);
            lineLength_ = static_cast<int>(length);
            lineTotal_ = static_cast<std::int64_t>(length);
            if (status == st::kOk && length == kRecordCapacity) SkipRestOfLine(status);
            break;
        }
        case kLayoutTBX:
            BuildRowLine(status);
            break;
        case kLayoutCSV:
        case kLayoutDIF:
        case kLayoutXLSX:
        case kLayoutODS:
            NextCsvRecord(status);
            break;
        default:
            break;  // refused at OpenImport
    }
    if (status != st::kOk) {
        // No record was read (the end of the import): where the last one began still holds,
        // for the run's point among others.
        recordStart_ = lastStart;
        previousRecordStart_ = lastPrevious;
        lineLength_ = 0;
        lineTotal_ = 0;
        return;
    }
    // A NUL byte is in no text: a text import that holds one (read from a pipe, where it could
    // not be looked at first) is some other kind of file, and its reading ends at that record.
    if (HoldsNul()) {
        nulLine_ = recordLine_;
        status = st::kInvalidData;
        return;
    }
    position_ = 1;
    currentField_ = 0;
    recordCounter_ += 1;
    if (layout_ == kLayoutTBX) recordLine_ = recordCounter_;
}

// A line that filled the record buffer may go on. Its rest is read past, piece by piece, up to
// its line end: it is no entry of its own. A line of exactly the buffer's length leaves an empty
// piece (its line end) and is whole.
void ImportReader::SkipRestOfLine(Status& status) {
    std::array<char, kRecordCapacity> piece;
    std::size_t length = kRecordCapacity;
    while (length == kRecordCapacity) {
        Status more = st::kOk;
        importFile_.ReadLine(piece.size(), piece.data(), length, more);
        if (more == st::kNotFound) break;  // the file ends with the line
        if (more != st::kOk) {
            status = more;  // as any read error of the record step
            return;
        }
        lineTotal_ += static_cast<std::int64_t>(length);
    }
    if (lineTotal_ > lineLength_) rowUnreadable_ = true;
}

// A line longer than the record buffer goes out in pieces, so a run killed meanwhile could leave
// part of it. Its place is held by a Ctrl-Z until the line is whole: the rest of the line and its
// CR LF are written after the mark, and only then its first byte over the mark. A Ctrl-Z at the
// start of a line ends a text file, so a file cut short by a kill ends before the line.
void ImportReader::CopyWholeLine(Status& status) {
    const FilePosition resume = importFile_.Tell();
    FilePosition start = 0;
    SeekFile(start, rejectFile_, kFromCurrent, status);
    if (status != st::kOk) return;
    // What the import cannot give again is its failure, not the rejected entries file's.
    auto read = [&](char* into, std::size_t& n) {
        importFile_.Read(into, n, status);
        NoteReadAgain(status);
    };
    importFile_.Seek(recordStart_, status);
    NoteReadAgain(status);
    char first = 0;
    std::size_t one = 1;
    if (status == st::kOk) read(&first, one);
    if (status == st::kOk) WriteBlock(rejectFile_, &kCtrlZByte, 1, status, *writer_);
    std::array<char, kRecordCapacity> chunk;
    std::int64_t left = lineTotal_ - 1;
    while (status == st::kOk && left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()));
        read(chunk.data(), n);
        if (status == st::kOk) WriteBlock(rejectFile_, chunk.data(), n, status, *writer_);
        left -= static_cast<std::int64_t>(n);
    }
    if (status == st::kOk) {
        static const char kCRLF[2] = {0x0D, 0x0A};
        WriteBlock(rejectFile_, kCRLF, 2, status, *writer_);
    }
    FilePosition end = 0;
    if (status == st::kOk) SeekFile(end, rejectFile_, kFromCurrent, status);
    FilePosition at = start;
    if (status == st::kOk) SeekFile(at, rejectFile_, kFromStart, status);
    if (status == st::kOk) WriteBlock(rejectFile_, &first, 1, status, *writer_);
    if (status == st::kOk) SeekFile(end, rejectFile_, kFromStart, status);
    if (status != st::kOk) RollBackLine(rejectFile_, start, *writer_);
    Status back = st::kOk;
    importFile_.Seek(resume, back);
    NoteReadAgain(back);
    if (status == st::kOk) status = back;
}

void ImportReader::RecordWholeText(std::string& text, std::size_t maxLength, Status& status) {
    status = st::kOk;
    if (IsWorkbookLayout(layout_) || layout_ == kLayoutDIF) {
        // A row of cells (a DIF tuple too), as a CSV record of its texts.
        text.clear();
        if (!table_) return;
        for (std::size_t i = 0; i < table_->size() && text.size() < maxLength; ++i) {
            if (i) text += ',';
            const TableCell c = table_->cell(i);
            std::string cell = c.kind == TableCell::kNumber ? FieldTextOfCell(c) : CellText(c);
            if (cell.find_first_of(",\"\r\n") != std::string::npos) {
                std::string quoted = "\"";
                for (char ch : cell) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                cell = quoted + "\"";
            }
            text += cell;
        }
        if (text.size() > maxLength) {
            text.resize(maxLength);
            text.resize(WholeUtf8Length(text));  // the texts are UTF-8: no character cut in two
        }
        return;
    }
    if (layout_ == kLayoutCSV) {
        // A record of several lines, whole, as the file holds it.
        text.clear();
        if (!csv_ || !importFile_.IsOpen()) return;
        const std::int64_t end =
            std::min(csv_->end(), csv_->start() + static_cast<std::int64_t>(maxLength));
        csv_->Bytes(
            csv_->start(), end, [&](std::string_view piece) { text.append(piece); }, status);
        NoteReadAgain(status);
        status = st::kOk;
        return;
    }
    text.assign(RecordText().substr(0, maxLength));
    if (lineTotal_ <= lineLength_ || text.size() == maxLength || !importFile_.IsOpen()) return;
    const FilePosition resume = importFile_.Tell();
    text.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(lineTotal_, static_cast<std::int64_t>(maxLength))));
    importFile_.Seek(recordStart_, status);
    // In pieces of the record buffer's size, as the line was read: the import file's buffer
    // does not grow to the line.
    for (std::size_t done = 0; status == st::kOk && done < text.size();) {
        std::size_t n = std::min(kRecordCapacity, text.size() - done);
        importFile_.Read(text.data() + done, n, status);
        if (status == st::kOk && n == 0) status = st::kNotFound;
        done += n;
    }
    if (status != st::kOk) text.assign(RecordText().substr(0, maxLength));
    Status back = st::kOk;
    importFile_.Seek(resume, back);
    if (status == st::kOk) status = back;
    NoteReadAgain(status);
    status = st::kOk;
}

// The record's raw line goes to the rejected entries file. The line is the one the record step
// read (the record buffer is never changed by the field readers), so it is written from there
// rather than read a second time from the import file: the bytes are the same and the import
// file's position is untouched, as the read-and-return would leave it.
void ImportReader::CopyRejectedEntry(Status& status) {
    status = st::kNoImport;
    if (!importFile_.IsOpen()) return;
    status = st::kOk;
    if (layout_ == kLayoutTBX) return;
    if (IsWorkbookLayout(layout_)) {
        CopyWorkbookRow(status);
        return;
    }
    if (rejectFile_ == kNoFile) {
        if (rejectPath_.empty() || SameFile(rejectPath_, importFile_.handle())) {
            status = kRefusedRequest;  // checked at OpenImport; the file was swapped since
            return;
        }
        FileHandle fd = kNoFile;
        OpenTextFile(rejectPath_, kOpenCreate, fd, status);
        if (status != st::kOk) return;  // the next rejected entry tries again
        rejectFile_ = fd;
    }
    if (IsTableLayout(layout_)) {
        CopyCsvRecord(status);
        return;
    }
    if (lineTotal_ > lineLength_) {
        CopyWholeLine(status);
        return;
    }
    WriteLine(rejectFile_, kRecordCapacity, record_.data(), static_cast<std::size_t>(lineLength_),
              status, *writer_);
}

bool ImportReader::HoldsNul() const {
    switch (layout_) {
        case kLayoutSDF:
        case kLayoutDEL:
            return std::memchr(record_.data(), 0, static_cast<std::size_t>(lineLength_)) != nullptr;
        case kLayoutCSV:
        case kLayoutDIF:
            for (std::size_t i = 0; table_ && i < table_->size(); ++i)
                if (table_->cell(i).text.find('\0') != std::string_view::npos) return true;
            return false;
        default:
            return false;  // a worksheet or a workbook holds bytes of every value
    }
}

std::int64_t ImportReader::RejectedEntriesLength() const {
    if (IsWorkbookLayout(layout_)) return bookRejects_ ? bookRejects_->length() : -1;
    if (rejectFile_ == kNoFile) return -1;
    FilePosition at = 0;
    Status status = st::kOk;
    TellPosition(rejectFile_, at, status);
    return status == st::kOk ? at : -1;
}

bool ImportReader::GoOnFrom(std::int64_t rejectedLength, std::int32_t entries,
                            std::int64_t lastPosition, std::string& why) {
    Status status = st::kOk;
    if (IsWorkbookLayout(layout_) && !rejectPath_.empty()) {
        // The workbook is started again from the rows the run kept; with none, what that run
        // left of it goes.
        if (rejectedLength < 0) {
            for (const std::string& path : {rejectPath_, XlsxRejects::RowsPath(rejectPath_)}) {
                status = host_.removeFile(path);
                if (status != st::kOk && status != st::kSharingViolation) {
                    why = path + " cannot be removed (" + StatusText(status) + ")";
                    return false;
                }
            }
        } else {
            auto rejects = std::make_unique<XlsxRejects>();
            rejects->GoOn(rejectPath_, headerRow_, rejectedLength, status);
            if (status != st::kOk) {
                why = rejects->error();
                return false;
            }
            bookRejects_ = std::move(rejects);
        }
    } else if (!rejectPath_.empty()) {
        if (rejectedLength < 0) {
            status = host_.removeFile(rejectPath_);
            if (status != st::kOk && status != st::kSharingViolation) {
                why = rejectPath_ + " cannot be removed (" + StatusText(status) + ")";
                return false;
            }
        } else {
            FileHandle fd = kNoFile;
            OpenToGoOn(rejectPath_, rejectedLength, fd, status);
            if (status != st::kOk) {
                why = rejectPath_ + (status == st::kInvalidParameter
                                         ? " is shorter than that run left it"
                                         : " cannot be opened (" + StatusText(status) + ")");
                return false;
            }
            rejectFile_ = fd;
            csvHeaderWritten_ = rejectedLength > 0;
            if (layout_ == kLayoutDIF && rejectedLength > 0 &&
                !GoOnWithDifRejects(rejectedLength, why))
                return false;
        }
    }
    for (std::int32_t i = 0; i < entries; ++i) {
        NextImportRecord(status);
        if (status != st::kOk) {
            why = "it ends before entry " + std::to_string(entries);
            return false;
        }
    }
    if (entries > 0 && recordStart_ != lastPosition) {
        why = "its entry " + std::to_string(entries) + " does not begin where it began then";
        return false;
    }
    return true;
}

void ImportReader::CloseImport(Status& status) {
    status = st::kOk;
    if (importFile_.IsOpen()) {
        importFile_.Close(status);
        if (tableBuilt_) {
            fields_.clear();
            fields_.shrink_to_fit();
            tableBuilt_ = false;
        }
    }
    if (rejectFile_ != kNoFile) {
        Status own;
        // A table layout's file ends with its last record: a Ctrl-Z would be read as a value.
        if (!IsTableLayout(layout_)) WriteLine(rejectFile_, 1, &kCtrlZByte, 1, own, *writer_);
        if (layout_ == kLayoutDIF) {
            // A DIF file without its end is not read by every spreadsheet: a failure to end it
            // is the rejected entries file's.
            CloseDifRejects(own);
            if (own != st::kOk) rejectsCloseStatus_ = own;
        }
        CloseTextFile(rejectFile_, own);
        rejectFile_ = kNoFile;
    }
    if (bookRejects_ && bookRejects_->IsOpen()) {
        // The workbook is written now: a failure loses every rejected row of it.
        Status own;
        bookRejects_->Close(own, tableEnded_);
        if (own != st::kOk) rejectsCloseStatus_ = own;
    }
}

void ImportReader::FinishImport(std::string_view importFileName, Status& status) {
    if (layout_ == kLayoutTBX) {
        status = st::kOk;
        return;
    }
    host_.finishImport(importFileName, status);
}

std::int16_t ImportReader::FieldWidth(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= fields_.size()) return 0;
    return fields_[static_cast<std::size_t>(index)].width;
}

}  // namespace itpost
