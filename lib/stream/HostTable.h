#ifndef GANTREL_STREAM_HOSTTABLE_H
#define GANTREL_STREAM_HOSTTABLE_H

// HostTable: the host names an installation gives itself, read from a file of lines
//
//     address name [alias ...]          # a comment runs to the end of the line
//
// (an IPv4 or IPv6 address in numeric form, then host names). Every program that reads the same
// configuration reads the same table, so all of them agree on those names. The socket layer
// consults it before the system resolver both ways: a name the table holds resolves to its
// addresses only (the table speaks for the names it holds), and an address it holds is named
// by the first name of its first line.
//
// Names compare without case, as host names do. A line that cannot be read (an address that is
// not one, a name with characters no host name has, no name at all) is logged with the file
// and line number and left out; the other lines are taken. The file is read up to kMaxBytes.
//
// A lookup goes through the table's indexes (by name without case, by address), so its cost does
// not grow with the number of lines; every daemon looks up each connection's peer.
//
// Lock rule: the state's lock guards the table in force and its path; it is held only to take
// or replace them. A lookup searches a table that no later install can change under it. The
// state is made on first use and never destroyed, so that threads which outlive static
// destruction may still resolve names.

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "util/string.h"

class HostTable {
public:
    // One line of the table.
    struct Entry {
        sockaddr_storage addr{};
        socklen_t len = 0;
        std::vector<std::string> names;  // the first is the host's name, the others its aliases
    };

    // Bytes of the file that are read; a longer file is refused.
    static constexpr size_t kMaxBytes = 1 << 20;

    // Reads the file and puts its table in force; an empty path puts none in force. A file that
    // cannot be read leaves no table in force; false then, with the reason.
    static bool install(const string& path, string& error);
    // The file of the table in force; empty without one.
    static string path();

    // The first address of the name (or alias) in the table, of that family (AF_UNSPEC: an IPv4
    // one when the name has one, else its first); false when the table does not hold the name
    // with an address of the family.
    static bool address(const char* name, int family, sockaddr_storage* out, socklen_t* len);
    // Whether the table holds the name (or alias); when it does, `has` says whether addr is one
    // of its addresses.
    static bool holds(const char* name, const sockaddr* addr, bool& has);
    // The name of the first line that holds the address; false when none does.
    static bool nameOf(const sockaddr* addr, string& name);

    // Parses the table's text; the lines that cannot be read are described in `bad`, one each,
    // as "<file>, line <n>: <reason>".
    static std::vector<Entry> parse(const std::string& text, const std::string& file, std::vector<std::string>& bad);

private:
    struct State;
    struct Index;
    static State& state();
    static std::shared_ptr<const Index> current();
};

#endif
