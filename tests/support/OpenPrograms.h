#ifndef GANTREL_TESTS_OPENPROGRAMS_H
#define GANTREL_TESTS_OPENPROGRAMS_H

// The build's programs where every user can reach them, for the cases that have something run
// as another user.
//
// A checkout in a folder that only its owner may enter (a home directory, one made by mktemp -d)
// keeps every other user out of its build tree. While a Hold lives (every PlainUser holds one),
// DaemonChild::program names a program's place in a temporary tree of the build's layout that
// every user may enter, and puts the program there at the first ask: a hard link when the file
// is open to every user and on the same file system, else a copy open to every user. A
// directory of the build asked for gets the programs in it (not those of its sub-directories).
// So the programs a case runs, the program paths of the configurations it writes from
// DaemonChild::program, and the programs those find beside them lie within any user's reach,
// whoever runs them. Only what was asked for is there: a program found beside another one
// (the checkpoint program beside the starter, the commands in BIN) is asked for too, or else it
// is missing wherever the checkout lies. A path named before the first hold, or made from
// DaemonChild::buildDir(), still lies in the build.
//
// noteCase keeps the names of the cases that have something run as another user (PlainUser
// notes its case when it finds its user): scripts/test runs them once more with the checkout
// closed to other users, which fails any of them that still reaches into the checkout.

#include <sys/types.h>

#include <string>

class OpenPrograms {
public:
    // While one lives, DaemonChild::program names places in the open tree.
    class Hold {
    public:
        Hold();
        Hold(const Hold&);
        Hold& operator=(const Hold&) = default;
        ~Hold();
    };

    // The place of `relative` of the build in the open tree, with the program (or the programs
    // of the directory) put there; the build's own path when no hold lives or the build has
    // nothing there. A program that cannot be put there fails the case and keeps its path in
    // the build.
    static std::string place(const std::string& relative);
    // The same for any file or directory `from`, put at `relative` in the open tree.
    static std::string put(const std::string& from, const std::string& relative);
    // A copy of <build>/relative of its own in the open tree, which the case may give another
    // owner and mode; empty (the case fails) when no hold lives or no copy could be made.
    static std::string ownCopy(const std::string& relative);
    // The open tree, empty when no hold lives.
    static std::string root();

    // Why the user of uid and gid cannot enter the open tree (a folder above the temporary
    // directory is closed to that user, say), empty when the user can or when the test is not
    // root, which cannot become another user to try.
    static std::string whyUnreachable(uid_t uid, gid_t gid);

    // Adds the running case's name to the file that the variable GANTREL_OTHER_USER_CASES names,
    // when it names one.
    static void noteCase();
};

#endif
