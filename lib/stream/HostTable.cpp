#include "stream/HostTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "log/dprintf.h"
#include "util/FdRead.h"

struct HostTable::State {
    std::mutex lock;
    std::shared_ptr<const std::vector<Entry>> table;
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

bool named(const HostTable::Entry& e, const char* name) {
    for (const std::string& n : e.names)
        if (strcasecmp(n.c_str(), name) == 0) return true;
    return false;
}

}  // namespace

HostTable::State& HostTable::state() {
    static State* s = new State;
    return *s;
}

std::shared_ptr<const std::vector<HostTable::Entry>> HostTable::current() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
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
    for (char c : text) lines += c == '\n';
    out.reserve(lines + 1);
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string address, word, why;
    size_t pos = 0;
    for (int number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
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
        if (!any) {
            pos = next;
            continue;
        }
        const std::string where = file + ", line " + std::to_string(number) + ": ";
        Entry e;
        if (!numericAddress(address, e.addr, e.len)) {
            bad.push_back(where + "\"" + address + "\" is not an address");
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
        pos = next;
        if (why.empty() && e.names.empty()) why = "the address " + address + " has no name";
        if (!why.empty()) {
            bad.push_back(where + why);
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool HostTable::install(const string& file, string& error) {
    std::shared_ptr<const std::vector<Entry>> table;
    bool ok = true;
    if (!file.empty()) {
        std::string text;
        int err = 0;
        if (!readUpTo(file.c_str(), kMaxBytes + 1, text, err)) {
            error = string("the host table ") + file + " cannot be read: " + std::strerror(err);
            ok = false;
        } else if (text.size() > kMaxBytes) {
            error =
                string("the host table ") + file + " is larger than " + string(static_cast<int>(kMaxBytes)) + " bytes";
            ok = false;
        } else {
            std::vector<std::string> bad;
            table = std::make_shared<const std::vector<Entry>>(parse(text, file.str(), bad));
            for (const std::string& b : bad) dprintfx(D_ALWAYS, "%s; the line is left out.\n", b.c_str());
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.table = table;
    s.path = ok ? file : string();
    return ok;
}

bool HostTable::address(const char* name, int family, sockaddr_storage* out, socklen_t* len) {
    if (!name || !*name) return false;
    std::shared_ptr<const std::vector<Entry>> table = current();
    if (!table) return false;
    const Entry* pick = nullptr;
    for (const Entry& e : *table) {
        if (!named(e, name)) continue;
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

bool HostTable::holds(const char* name, const sockaddr* addr, bool& has) {
    has = false;
    if (!name || !*name) return false;
    std::shared_ptr<const std::vector<Entry>> table = current();
    if (!table) return false;
    sockaddr_storage plain{};
    const bool comparable = plainAddress(addr, plain);
    bool held = false;
    for (const Entry& e : *table) {
        if (!named(e, name)) continue;
        held = true;
        if (comparable && sameHost(e.addr, plain)) {
            has = true;
            break;
        }
    }
    return held;
}

bool HostTable::nameOf(const sockaddr* addr, string& name) {
    sockaddr_storage plain{};
    if (!plainAddress(addr, plain)) return false;
    std::shared_ptr<const std::vector<Entry>> table = current();
    if (!table) return false;
    for (const Entry& e : *table)
        if (sameHost(e.addr, plain)) {
            name = e.names.front().c_str();
            return true;
        }
    return false;
}
