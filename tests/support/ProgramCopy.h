#ifndef GANTREL_TESTS_PROGRAMCOPY_H
#define GANTREL_TESTS_PROGRAMCOPY_H

// A built program copied where another user can run it. A checkout in a folder that only its
// owner may enter (a home directory, one made by mktemp -d) keeps every other user out of its
// build tree, so a test that runs a program as another user runs this copy: the same bytes in a
// temporary directory that everyone may enter, readable and executable by all. The copy is
// tried as that user (as the test itself when the test is not root, which cannot change user)
// before a test relies on it; when it cannot be run (the temporary directory itself lies in a
// closed folder, say), error() says why. A test fails when no copy could be made and says why
// it does not run when the user cannot run the copy.

#include <string>

#include "support/TempDir.h"

class ProgramCopy {
public:
    ProgramCopy(const std::string& program, const std::string& user);

    // The copy was made (false when the program is not built, say).
    bool copied() const { return copied_; }
    // The user may run the copy.
    bool ok() const { return error_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // Why the user may not run the program where it is, empty when the user may (asked of the
    // kernel as that user when the test is root, else as the test itself).
    static std::string whyUserCannotRun(const std::string& path, const std::string& user);

private:
    TempDir dir_;
    std::string path_;
    std::string error_;
    bool copied_ = false;
};

#endif
