/*
 * Keeps a table of host names and addresses read from a text file, and answers lookups in both
 * directions. install() parses the file into a new index off to the side, then swaps it in under a
 * lock. A lookup takes a shared pointer to the index in force and searches it without the lock, so
 * a swap does not disturb a lookup under way. When no table is in force, or it lacks the name or
 * address, the lookups return false and the caller can ask elsewhere.
 */
#include "stream/HostTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "log/dprintf.h"
#include "util/FdRead.h"

// The lines of the table in force, and where each name and address is found among them.
struct HostTable::Index {
    // Both maps hold positions in this vector, so its order must not change once they are filled.
    std::vector<Entry> entries;
    // A name or alias, in lower case: the lines that give it, in the file's order.
    std::unordered_map<std::string, std::vector<size_t>> by_name;
    // An address (addressKey): the first line that holds it.
    std::unordered_map<std::string, size_t> by_address;
};

// The lock guards the pointer and the path, not the index behind the pointer, which is const once
// it is published.
struct HostTable::State {
    std::mutex lock;
    std::shared_ptr<const Index> table;
    string path;
};

namespace {

// Host names: letters, digits, '-', '_' and '.', at most 253 of them.
bool hostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// Takes literal addresses only and asks no resolver. IPv4 is tried first, then IPv6, and inet_pton
// fills in the address bytes alone, so the family is set here.
bool numericAddress(const std::string& text, sockaddr_storage& addr, socklen_t& len) {
    addr = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// The address as the table keeps it: an IPv4 address that arrived mapped into IPv6 is the IPv4
// address. False for an address of another family.
bool plainAddress(const sockaddr* addr, sockaddr_storage& out) {
    if (!addr) return false;
    out = sockaddr_storage{};
    if (addr->sa_family == AF_INET) {
        std::memcpy(&out, addr, sizeof(sockaddr_in));
        return true;
    }
    if (addr->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, v6->sin6_addr.s6_addr + 12, 4);
        return true;
    }
    std::memcpy(&out, addr, sizeof(sockaddr_in6));
    return true;
}

// Compares family and address bytes, and ignores the port. Both sides must be IPv4 or IPv6, since
// whatever is not IPv4 is read as IPv6.
bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                           &reinterpret_cast<const sockaddr_in&>(b).sin_addr, sizeof(in_addr)) == 0;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

// The file's first `limit` bytes (all of a shorter file) into `text`; false with errno in `err`.
bool readUpTo(const char* path, size_t limit, std::string& text, int& err) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    err = gn_read_all(fd, text, limit);
    ::close(fd);
    return err == 0;
}

// Host names are ASCII; the programs run in the C locale.
std::string lowerCase(const char* name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// The address's family and bytes, the key of the address index; the address is a plain one.
std::string addressKey(const sockaddr_storage& a) {
    // The family byte in front keeps the two kinds apart: an IPv4 key has 5 bytes and an IPv6 key
    // 17. The port is left out, so a peer is found whatever port it uses.
    std::string key(1, static_cast<char>(a.ss_family));
    if (a.ss_family == AF_INET)
        key.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in&>(a).sin_addr), sizeof(in_addr));
    else
        key.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr),
                   sizeof(in6_addr));
    return key;
}

}  // namespace

HostTable::State& HostTable::state() {
    // Never deleted, so threads still running while the process exits can go on looking names up.
    static State* s = new State;
    return *s;
}

std::shared_ptr<const HostTable::Index> HostTable::current() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // The copied pointer keeps this index alive for the caller even if install() replaces it
    // straight away.
    return s.table;
}

string HostTable::path() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.path;
}

std::vector<HostTable::Entry> HostTable::parse(const std::string& text, const std::string& file,
                                               std::vector<std::string>& bad) {
    std::vector<Entry> out;
    size_t lines = 0;
    // The newline count plus one, for a last line without a newline, is an upper bound on the
    // entries, so the vector does not grow while parsing.
    for (char c : text) lines += c == '\n';
    out.reserve(lines + 1);
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string address, word, why;
    size_t pos = 0;
    // Blank and rejected lines are counted too, so the number in a message matches the line in the
    // file.
    for (int number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Taken before a '#' shortens the line; otherwise the next round would start inside the
        // comment.
        const size_t next = end + 1;
        if (const void* hash = std::memchr(text.data() + pos, '#', end - pos))
            end = static_cast<size_t>(static_cast<const char*>(hash) - text.data());
        // The next word of the line from `pos`; false at the line's end.
        const auto take = [&](std::string& into) {
            while (pos < end && space(text[pos])) ++pos;
            const size_t from = pos;
            while (pos < end && !space(text[pos])) ++pos;
            into.assign(text, from, pos - from);
            return pos > from;
        };
        const bool any = take(address);
        // Nothing but blanks or a comment: skipped without a complaint.
        if (!any) {
            pos = next;
            continue;
        }
        const auto where = [&] { return file + ", line " + std::to_string(number) + ": "; };
        Entry e;
        if (!numericAddress(address, e.addr, e.len)) {
            bad.push_back(where() + "\"" + address + "\" is not an address");
            pos = next;
            continue;
        }
        why.clear();
        while (why.empty() && take(word)) {
            if (hostName(word))
                e.names.push_back(word);
            else
                why = "\"" + word + "\" is not a host name";
        }
        // Set before the checks because the loop may have stopped in the middle of the line, and
        // the `continue` below must go on from the next one.
        pos = next;
        if (why.empty() && e.names.empty()) why = "the address " + address + " has no name";
        if (!why.empty()) {
            bad.push_back(where() + why);
            continue;
        }
        // An entry that gets here has at least one name; nameOf() depends on that when it takes
        // the first.
        out.push_back(std::move(e));
    }
    return out;
}

bool HostTable::install(const string& file, string& error) {
    std::shared_ptr<const Index> table;
    bool ok = true;
    // An empty file name is a valid request for no table: it succeeds and leaves the pointer null.
    if (!file.empty()) {
        std::string text;
        int err = 0;
        // Asks for one byte more than is allowed, so that a file of exactly kMaxBytes can be told
        // from a larger one without reading the rest.
        if (!readUpTo(file.c_str(), kMaxBytes + 1, text, err)) {
            error = string("the host table ") + file + " cannot be read: " + std::strerror(err);
            ok = false;
        } else if (text.size() > kMaxBytes) {
            error =
                string("the host table ") + file + " is larger than " + string(static_cast<int>(kMaxBytes)) + " bytes";
            ok = false;
        } else {
            std::vector<std::string> bad;
            auto index = std::make_shared<Index>();
            index->entries = parse(text, file.str(), bad);
            index->by_address.reserve(index->entries.size());
            index->by_name.reserve(index->entries.size());
            for (size_t i = 0; i < index->entries.size(); ++i) {
                const Entry& e = index->entries[i];
                // try_emplace leaves an existing key alone, so the first line that gives an
                // address provides its name.
                index->by_address.try_emplace(addressKey(e.addr), i);
                for (const std::string& n : e.names) {
                    std::vector<size_t>& lines = index->by_name[lowerCase(n.c_str())];
                    // A line that gives a name twice is listed once.
                    if (lines.empty() || lines.back() != i) lines.push_back(i);
                }
            }
            // The index is complete at this point and is only read from here on.
            table = std::move(index);
            for (const std::string& b : bad) dprintfx(D_ALWAYS, "%s; the line is left out.\n", b.c_str());
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Runs on failure too, with a null pointer: a file that cannot be read or is too large puts
    // the previous table out of force and clears the path. Lookups already holding the old index
    // finish with it.
    s.table = table;
    s.path = ok ? file : string();
    return ok;
}

bool HostTable::address(const char* name, int family, sockaddr_storage* out, socklen_t* len) {
    if (!name || !*name) return false;
    std::shared_ptr<const Index> table = current();
    if (!table) return false;
    const auto lines = table->by_name.find(lowerCase(name));
    if (lines == table->by_name.end()) return false;
    const Entry* pick = nullptr;
    for (size_t i : lines->second) {
        const Entry& e = table->entries[i];
        if (family != AF_UNSPEC && e.addr.ss_family != family) continue;
        if (!pick) pick = &e;
        if (family != AF_UNSPEC || e.addr.ss_family == AF_INET) {
            pick = &e;
            break;
        }
    }
    if (!pick) return false;
    *out = pick->addr;
    *len = pick->len;
    return true;
}

// The result says whether the table lists the name, and `has` whether one of its lines gives the
// address. True with `has` false therefore means a known name with other addresses, which a caller
// must not confuse with an unknown name.
bool HostTable::holds(const char* name, const sockaddr* addr, bool& has) {
    has = false;
    if (!name || !*name) return false;
    std::shared_ptr<const Index> table = current();
    if (!table) return false;
    const auto lines = table->by_name.find(lowerCase(name));
    if (lines == table->by_name.end()) return false;
    sockaddr_storage plain{};
    if (plainAddress(addr, plain))
        for (size_t i : lines->second)
            if (sameHost(table->entries[i].addr, plain)) {
                has = true;
                break;
            }
    return true;
}

bool HostTable::nameOf(const sockaddr* addr, string& name) {
    sockaddr_storage plain{};
    if (!plainAddress(addr, plain)) return false;
    std::shared_ptr<const Index> table = current();
    if (!table) return false;
    const auto line = table->by_address.find(addressKey(plain));
    if (line == table->by_address.end()) return false;
    // A line may give several names; the first one written on it is the answer.
    name = table->entries[line->second].names.front().c_str();
    return true;
}
