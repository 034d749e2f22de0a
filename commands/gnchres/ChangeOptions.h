#ifndef GANTREL_COMMANDS_GNCHRES_CHANGEOPTIONS_H
#define GANTREL_COMMANDS_GNCHRES_CHANGEOPTIONS_H

// The options of gnchres read into the change list that gn_change_reservation takes: one or two
// entries per option, in the order given. A syntax fault prints its message (and the usage
// where one is printed) and ends the command.

#include <string>
#include <vector>

#include "api/ChangeReservation.h"

namespace gnchres {

// The most entries a change list holds (the null entry after them not counted).
constexpr size_t kMaxChanges = 256;

// The entries and the values they own.
class ChangeList {
public:
    enum Kind { TEXT, NUMBER, LIST };
    ChangeList() = default;
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;
    ~ChangeList();

    void addText(int code, const char* text);
    void addNumber(int code, int value);
    // Takes the NULL-terminated list over.
    void addList(int code, char** list);

    size_t size() const { return entries_.size(); }
    const GnReservationChange& at(size_t i) const { return *entries_[i]; }
    Kind kindAt(size_t i) const { return kinds_[i]; }
    // The entries followed by a null entry, for the request; valid until the list changes.
    GnReservationChange** terminated();

private:
    void add(int code, void* value, Kind kind);
    std::vector<GnReservationChange*> entries_;
    std::vector<Kind> kinds_;
    std::vector<GnReservationChange*> request_;  // the entries and the null entry
};

struct Options {
    ChangeList changes;
    std::string id;
    bool id_given = false;
    bool quiet = false;
    int method = 0;  // 0 none, 1 -j, 2 -n, 3 -h, 4 -f, 5 -c, 6 -F
    bool occurrence = false, expiration = false, binding = false, user = false, group = false;
};

// The usage line; status 2 returns, any other ends the command with it.
void usage(int status);
[[noreturn]] void help();

// Reads the options of argv (after the start-up's first pass).
void readOptions(int argc, char** argv, Options& out);

}  // namespace gnchres

#endif
