#include "peers/common/PeerControls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// A whole decimal integer within int; false for anything else.
bool toInt(const std::string& text, int& out, bool negative_ok) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end || errno == ERANGE || v < (negative_ok ? -2147483647L - 1 : 0L) || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseAnswer(const std::string& how, PeerControls::Answer& a) {
    if (how == "built") {
        a.kind = PeerControls::AS_BUILT;
        return true;
    }
    if (how == "none") {
        a.kind = PeerControls::NONE;
        return true;
    }
    if (how.compare(0, 4, "int:") == 0) {
        a.kind = PeerControls::INTEGER;
        return toInt(how.substr(4), a.value, true);
    }
    if (how.compare(0, 5, "late:") == 0) {
        a.kind = PeerControls::LATE;
        return toInt(how.substr(5), a.value, false);
    }
    return false;
}

bool isOwn(const std::string& name, const char* const* own) {
    for (; own && *own; ++own)
        if (name == *own) return true;
    return false;
}

}  // namespace

PeerControls PeerControls::parse(const string& text, const char* const* own, string& bad) {
    PeerControls c;
    bad.clear();
    std::istringstream words(text.str());
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        bool ok = eq != std::string::npos && eq > 0;
        std::string name = ok ? word.substr(0, eq) : word, value = ok ? word.substr(eq + 1) : std::string();
        // name[ID]
        int id = -1;
        size_t open = name.find('[');
        if (ok && open != std::string::npos) {
            ok = name.back() == ']' && toInt(name.substr(open + 1, name.size() - open - 2), id, false);
            name = name.substr(0, open);
        }
        if (ok) {
            if (name == "version" && id < 0) {
                ok = toInt(value, c.version_, false) && c.version_ > 0;
            } else if (name == "retry" && id < 0) {
                ok = toInt(value, c.retry_ms_, false);
            } else if (name == "answer" && id >= 0) {
                Answer a;
                ok = parseAnswer(value, a);
                if (ok) c.answers_[id] = a;
            } else if (name == "after" && id >= 0) {
                int request = 0;
                ok = toInt(value, request, false) && request > 0;
                if (ok) c.after_[id] = request;
            } else if (id < 0 && isOwn(name, own) && !value.empty()) {
                c.own_[name] = string(value);
            } else {
                ok = false;
            }
        }
        string& to = ok ? c.text_ : bad;
        if (!to.empty()) to += " ";
        to += word.c_str();
    }
    return c;
}

PeerControls::Answer PeerControls::answer(int order) const {
    auto it = answers_.find(order);
    return it == answers_.end() ? Answer() : it->second;
}

int PeerControls::after(int order) const {
    auto it = after_.find(order);
    return it == after_.end() ? 0 : it->second;
}

bool PeerControls::has(const char* name) const { return own_.count(name) != 0; }

string PeerControls::value(const char* name) const {
    auto it = own_.find(name);
    return it == own_.end() ? string() : it->second;
}

std::vector<int> PeerControls::numbers(const char* name) const {
    std::vector<int> out;
    std::istringstream list(value(name).str());
    std::string item;
    while (std::getline(list, item, ','))
        if (int v = 0; toInt(item, v, true)) out.push_back(v);
    return out;
}
