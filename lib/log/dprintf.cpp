/*
 * Turns logging calls into text for the default printer, and debug-flag names into mask bits and
 * back. A dprintfx call first passes a cheap check of the default's flags, then takes a handle and
 * asks that printer itself; only then does vformat build the text and emit pass it on, so a
 * category that is off costs no formatting. The numbered forms differ in fetching their format
 * from the message catalogue first.
 */
#include "log/dprintf.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "log/Printer.h"
#include "util/string.h"

namespace {

std::mutex g_cmd_lock;
std::string g_command = "gantrel";

// Formats a va_list into a string of any length.
string vformat(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and `ap` stays fresh for
    // the second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return string(fmt);
    // n leaves out the terminating null: 511 characters fit in `small`, while 512 would lose the
    // last one and take the second pass with 513 bytes.
    if (static_cast<size_t>(n) < sizeof small) return string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return string(big.data(), static_cast<size_t>(n));
}

// Without a printer (early start-up, tests) only the always lines are written, on stderr.
bool enabledOn(const Printer* p, uint64_t mask) { return p ? p->enabled(mask) : (mask & D_ALWAYS) != 0; }

// Writes a line that enabledOn(p, mask) lets through.
void emit(Printer* p, string&& text) {
    // The printer deletes the message it is given, so the text moves into a string of its own on
    // the heap.
    if (p)
        p->dprintfx(new string(std::move(text)));
    else
        std::fputs(text.c_str(), stderr);
}

struct FlagName {
    const char* name;
    uint64_t bit;
};

// D_CATALOG has no entry, so parse_debug_flags reports that name as unknown. A new category needs
// an entry here to be set or shown by name.
const FlagName kFlagNames[] = {
    {"D_ALWAYS", D_ALWAYS},       {"D_ERROR", D_ERROR},         {"D_MUSTER", D_MUSTER},
    {"D_PROTOCOL", D_PROTOCOL},   {"D_THREAD", D_THREAD},       {"D_LOCK", D_LOCK},
    {"D_XDR", D_XDR},             {"D_CKPT", D_CKPT},           {"D_ROUTE", D_ROUTE},
    {"D_MACHINE", D_MACHINE},     {"D_STEP", D_STEP},           {"D_MACHREF", D_MACHREF},
    {"D_FULLDEBUG", D_FULLDEBUG}, {"D_DATABASE", D_DATABASE},   {"D_SCHED", D_SCHED},
    {"D_DUMP", D_DUMP},           {"D_SUMMARY", D_SUMMARY},     {"D_ADAPTER", D_ADAPTER},
    {"D_LIMITS", D_LIMITS},       {"D_NEGOTIATE", D_NEGOTIATE}, {"D_SEVERE", D_SEVERE},
    {"D_RESERVATION", D_RESERVATION}, {"D_REFCOUNT", D_REFCOUNT}, {"D_CONSUMABLE", D_CONSUMABLE},
    {"D_SCALEACROSS", D_SCALEACROSS}, {"D_FAIRSHARE", D_FAIRSHARE}, {"D_TORUS", D_TORUS},
    {"D_COMMAND", D_COMMAND},     {"D_TRACE", D_TRACE},         {"D_WIRING", D_WIRING},
};

}  // namespace

// Each line is checked against and written to the printer that is the default when the call
// starts; the handle keeps it alive should another thread replace the default meanwhile.
void dprintfx(uint64_t mask, const char* fmt, ...) {
    if (!fmt || !Printer::defaultMayWrite(mask)) return;
    PrinterHandle p = Printer::defPrinter();
    // The first check held no reference, and the default may have been replaced since; the printer
    // now held decides.
    if (!enabledOn(p.get(), mask)) return;
    va_list ap;
    va_start(ap, fmt);
    string text = vformat(fmt, ap);
    va_end(ap);
    emit(p.get(), std::move(text));
}

void dprintfx(uint64_t mask, int set, int number, const char* deftext, ...) {
    if (!Printer::defaultMayWrite(mask)) return;
    PrinterHandle p = Printer::defPrinter();
    if (!enabledOn(p.get(), mask)) return;
    // The catalogue's text is used as the format, so its conversions must fit the arguments the
    // caller passes for deftext.
    const char* fmt = Printer::catgets(set, number, deftext ? deftext : "");
    va_list ap;
    va_start(ap, deftext);
    string text = vformat(fmt, ap);
    va_end(ap);
    emit(p.get(), std::move(text));
}

bool dprintf_flag_is_set(uint64_t mask) {
    return Printer::defaultMayWrite(mask) && enabledOn(Printer::defPrinter().get(), mask);
}

void dprintfToBuf(string& out, uint64_t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The new text is complete before `out` is assigned, so an argument may point into the old
    // contents of `out`.
    out = fmt ? vformat(fmt, ap) : string();
    va_end(ap);
}

void dprintfToBuf(string& out, uint64_t, int set, int number, const char* deftext, ...) {
    const char* fmt = Printer::catgets(set, number, deftext ? deftext : "");
    va_list ap;
    va_start(ap, deftext);
    out = vformat(fmt, ap);
    va_end(ap);
}

const char* dprintf_command() {
    std::lock_guard<std::mutex> g(g_cmd_lock);
    return g_command.c_str();
}

void set_dprintf_command(const char* name) {
    std::lock_guard<std::mutex> g(g_cmd_lock);
    // Keeps what follows the last slash: "/usr/bin/prog" becomes "prog". Null leaves the name as
    // it was.
    if (name) {
        const char* slash = std::strrchr(name, '/');
        g_command = slash ? slash + 1 : name;
    }
}

// Words end at blanks or commas and their bits are ORed together: "lock,D_Sched" gives 0x20 |
// 0x100000 = 0x100020. Null or empty text gives 0.
uint64_t parse_debug_flags(const char* text, string* unknown) {
    uint64_t mask = 0;
    if (unknown) unknown->clear();
    if (!text) return mask;
    std::string all(text);
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && (std::isspace(static_cast<unsigned char>(all[i])) || all[i] == ',')) ++i;
        size_t b = i;
        while (i < all.size() && !std::isspace(static_cast<unsigned char>(all[i])) && all[i] != ',') ++i;
        // No word is left, only trailing separators.
        if (b == i) break;
        std::string word = all.substr(b, i - b);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word.rfind("D_", 0) != 0) word = "D_" + word;
        if (word == "D_ALL") {
            // Sets the bits without a name too, but leaves out 0x80, which marks a message form.
            mask |= ~D_CATALOG;
            continue;
        }
        bool found = false;
        for (const FlagName& f : kFlagNames)
            if (word == f.name) {
                mask |= f.bit;
                found = true;
                break;
            }
        if (!found && unknown) {
            // Reports the word as it was typed, before the upper-casing and the added prefix.
            if (!unknown->empty()) *unknown += " ";
            *unknown += all.substr(b, i - b).c_str();
        }
    }
    return mask;
}

const char* debug_flag_name(uint64_t bit) {
    // Compares the whole value: 0x20 gives "D_LOCK", but 0x21, a combination, gives null.
    for (const FlagName& f : kFlagNames)
        if (f.bit == bit) return f.name;
    return nullptr;
}
