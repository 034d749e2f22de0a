#include "api/Version.h"

#include <cstdio>
#include <string>

#include "log/dprintf.h"

const char* gantrel_release() { return "0.1"; }

const char* gantrel_service_level() { return "0.1.0"; }

// The compiler's date ("Mmm dd yyyy") as "yyyy/mm/dd".
const char* gantrel_build_date() {
    static const std::string text = [] {
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const std::string date = __DATE__;
        const size_t at = std::string(months).find(date.substr(0, 3));
        const int month = at == std::string::npos ? 0 : static_cast<int>(at) / 3 + 1;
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

void print_version_banner(const char* program, const char* platform) {
    dprintfx(0x83, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program ? program : dprintf_command(),
             gantrel_release(), gantrel_service_level(), gantrel_build_date(),
             platform ? platform : gantrel_build_platform(), gantrel_build_number());
}
