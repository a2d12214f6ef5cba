// A file that itpost writes at a path the user gave (exceptions --out), whole or not at all.
//
// The path is checked before anything is written: it must be absent or a regular file, never a
// link in its last part (which could point at any file on the machine), a directory, a device
// node, a FIFO or a socket (which a rename would replace by a regular file). In a data directory
// it may only be a page or a list of its own (a name ending in .html or .csv, which no file of
// the company or of a run has): written over records.db, context.json or a lock file it would
// lose the company, or let a second posting run beside one that holds the lock.
//
// What is written goes into a file of no name in the same directory (O_TMPFILE; a hidden name
// where the file system has none) and is published by descriptor, never by reopening a name: it
// is linked under a name of its own and then exchanged with the path, and what the exchange took
// out is checked once more to be a regular file, so that a link or a FIFO put there in the
// meantime is put back untouched.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace itpost::cli {

class OutputFile {
  public:
    OutputFile();
    ~OutputFile();  // a file not committed leaves nothing behind
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks path against the rules above (dataDirectories: the data directory and the
    // directory of its run files) and opens the file to write. False with error saying why.
    bool open(const std::string& path, const std::vector<std::string>& dataDirectories,
              std::string& error);
    std::ostream& stream();
    // Writes what is left, makes it durable and puts it at the path. False with error; the path
    // is then as it was.
    bool commit(std::string& error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Why path may not be written by OutputFile::open: empty when it may be.
std::string OutputPathRefusal(const std::string& path,
                              const std::vector<std::string>& dataDirectories);

}  // namespace itpost::cli
