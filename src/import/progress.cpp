// How far an import has been read, for the display of a run's progress.
#include <sys/stat.h>

#include <algorithm>

#include "import/layouts/csv_records.h"
#include "import/layouts/dif_records.h"
#include "import/layouts/workbook.h"
#include "import/reader.h"

namespace itpost {

void ImportReader::Progress(std::int64_t& done, std::int64_t& total) const {
    // Once the import is closed, how far it got is what was last seen of it.
    done = progressDone_;
    total = progressTotal_;
    if (book_) {
        total = book_->rowCount();
        done = std::min(rowsHanded_, total);
    } else if (importFile_.IsOpen()) {
        if (importSize_ < 0) {
            // A pipe has no size: its share is never known.
            struct stat info {};
            importSize_ = ::fstat(importFile_.handle(), &info) == 0 && S_ISREG(info.st_mode)
                              ? static_cast<std::int64_t>(info.st_size)
                              : 0;
        }
        total = importSize_;
        if (csv_)
            done = csv_->end();
        else if (dif_)
            done = dif_->end();
        else
            done = importFile_.Tell();
        done = std::clamp<std::int64_t>(done, 0, total);
    }
    progressDone_ = done;
    progressTotal_ = total;
}

}  // namespace itpost
