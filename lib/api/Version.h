#ifndef GANTREL_API_VERSION_H
#define GANTREL_API_VERSION_H

#include <string>

// The version banner every program prints for -v: one line through dprintfx with catalogue
// set 1, number 1 and "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n": the program name, the
// release, the service level, the build date, the build platform and the build number.

// Prints the banner of `program` on the default printer; `platform` replaces the build
// platform when given.
void print_version_banner(const char* program, const char* platform = nullptr);

// The -v of a daemon: when a word after the program name is "-v", prints the banner of the
// program (the last part of argv[0]) on standard output and answers true: the program then
// ends with status 0. False, and nothing printed, otherwise.
bool print_version_if_asked(int argc, char** argv);

// The banner's values.
const char* gantrel_release();         // "0.1"
const char* gantrel_service_level();   // "0.1.0"
const char* gantrel_build_date();      // "yyyy/mm/dd", the day the library was compiled
const char* gantrel_build_platform();  // the system and processor it was built for
int gantrel_build_number();

// This machine's operating system as the system names itself: NAME and VERSION_ID of the
// os-release file (the first of `os_release`, /etc/os-release and /usr/lib/os-release that
// can be read), for instance "Debian GNU/Linux 12"; without one the kernel's name and release
// that uname gives ("Linux 6.1.0"). Printable characters only.
std::string gantrel_host_system(const char* os_release = nullptr);

#endif
