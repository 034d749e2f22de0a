/*
 * Supplies the values of the version banner, prints it, and finds the name of the running system.
 * The banner goes to whichever printer is the default, so the -v handling swaps in one for
 * standard output, prints, and puts the earlier one back. The name of the system is worked out
 * separately from the files or the kernel and is not part of the banner.
 */
#include "api/Version.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "log/Printer.h"
#include "log/dprintf.h"

const char* gantrel_release() { return "0.1"; }

const char* gantrel_service_level() { return "0.1.0"; }

// The compiler's date ("Mmm dd yyyy") as "yyyy/mm/dd".
const char* gantrel_build_date() {
    // Built on the first call and kept for the life of the program, so the pointer returned stays
    // valid.
    static const std::string text = [] {
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const std::string date = __DATE__;
        // Each name takes three letters, so the offset gives the month: "Mar" is found at 6, and 6
        // / 3 + 1 is 3.
        const size_t at = std::string(months).find(date.substr(0, 3));
        const int month = at == std::string::npos ? 0 : static_cast<int>(at) / 3 + 1;
        // The compiler pads a day below ten with a blank, which counts as a zero ten: " 4" gives
        // 4, "17" gives 1 * 10 + 7.
        const int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
        char out[32];
        std::snprintf(out, sizeof out, "%s/%02d/%02d", date.substr(7, 4).c_str(), month, day);
        return std::string(out);
    }();
    return text.c_str();
}

const char* gantrel_build_platform() {
#if defined(__x86_64__)
    return "Linux x86_64";
#elif defined(__aarch64__)
    return "Linux aarch64";
#else
    return "Linux";
#endif
}

int gantrel_build_number() { return 1; }

namespace {

// An os-release value: the text after "=", unquoted (single or double quotes, with the
// backslash escapes of double quotes), with anything that is not printable left out.
std::string osReleaseValue(const std::string& raw) {
    std::string v = raw, out;
    // Without an opening quote this is a null character, so the loop below normally runs to the
    // end of the value.
    const char quote = !v.empty() && (v[0] == '"' || v[0] == '\'') ? v[0] : '\0';
    size_t i = quote ? 1 : 0;
    for (; i < v.size() && v[i] != quote; ++i) {
        // Steps over the backslash so that the character after it is taken as it stands: an
        // escaped quote is kept and does not end the value.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        if (std::isprint(static_cast<unsigned char>(v[i]))) out += v[i];
    }
    return out;
}

}  // namespace

std::string gantrel_host_system(const char* os_release) {
    // A file that opens but gives no NAME is passed over like one that cannot be opened, and the
    // next is tried.
    for (const char* path : {os_release, "/etc/os-release", "/usr/lib/os-release"}) {
        if (!path) continue;
        std::ifstream in(path);
        if (!in) continue;
        std::string line, name, version;
        // The file is a few lines: a longer one is not read past its first hundred.
        for (int n = 0; n < 100 && std::getline(in, line); ++n) {
            if (line.rfind("NAME=", 0) == 0) name = osReleaseValue(line.substr(5));
            if (line.rfind("VERSION_ID=", 0) == 0) version = osReleaseValue(line.substr(11));
        }
        if (!name.empty()) return version.empty() ? name : name + " " + version;
    }
    struct utsname u {};
    if (uname(&u) != 0) return "Linux";
    std::string text = std::string(u.sysname) + " " + u.release;
    std::string out;
    for (char c : text)
        if (std::isprint(static_cast<unsigned char>(c))) out += c;
    return out;
}

void print_version_banner(const char* program, const char* platform) {
    dprintfx(0x83, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program ? program : dprintf_command(),
             gantrel_release(), gantrel_service_level(), gantrel_build_date(),
             platform ? platform : gantrel_build_platform(), gantrel_build_number());
}

bool print_version_if_asked(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && argv[i] && !asked; ++i) asked = std::string(argv[i]) == "-v";
    if (!asked) return false;
    const std::string path = argc > 0 && argv[0] ? argv[0] : "";
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Remembers the current default printer so that it can be restored after the banner.
    PrinterHandle before = Printer::defPrinter();
    Printer* out = new GnPrinter(D_ALWAYS, new PrinterToStdout);
    out->get_ref();
    Printer::setDefPrinter(out);
    print_version_banner(name.c_str());
    // Pushes the banner out while the temporary printer is still in place.
    std::fflush(stdout);
    Printer::setDefPrinter(before.get());
    out->rel_ref();
    return true;
}
