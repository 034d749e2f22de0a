// gnsummary: the summary of accounting history files. The options select the job steps, the
// sections and the reports; the library reads each file and prints the report (or, with -l,
// each selected record).

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/AccountingSummary.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnsummary/SummaryOptions.h"
#include "log/Printer.h"
#include "log/dprintf.h"

int main(int argc, char** argv) {
    set_dprintf_command(MyName);
    summary_printer = newCommandPrinter(stdout, "stdout", 1, MyName);
    Printer::setDefPrinter(summary_printer);

    if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(MyName)) != 0) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 MyName);
        finish(1);
    }
    // "-?" anywhere, the value of another option too, asks for the usage.
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) {
            usage();
            finish(0);
        }

    int flags = SUMMARY_SAY_SKIPPED;
    const char *group = nullptr, *unixgroup = nullptr, *user = nullptr, *job_class = nullptr;
    const char *allocated = nullptr, *jobname = nullptr;
    int report_mask = 0, section_mask = 0, long_form = 0;
    int bounds[4] = {0, 0, 0, 0};
    // The options end at the first word that is none: a date range takes the words after its
    // option, which must not be taken for files.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "+H?vxlg:G:u:c:a:j:r:d:e:s:")) != -1;) {
        switch (c) {
        case 'H': extended_usage();
        case 'v':
            print_version_banner(MyName);
            finish(0);
        case 'x': flags |= SUMMARY_EXTENDED; break;
        case 'l': long_form = 1; break;
        case 'g': group = optarg; break;
        case 'G': unixgroup = optarg; break;
        case 'u': user = optarg; break;
        case 'c': job_class = optarg; break;
        case 'a': allocated = optarg; break;
        case 'j': jobname = optarg; break;
        case 'r': report_mask |= set_report_flag(optarg); break;
        case 'd': section_mask |= set_section_flag(optarg); break;
        case 's': dateRange(optarg, argc, argv, &optind, bounds[0], bounds[1]); break;
        case 'e': dateRange(optarg, argc, argv, &optind, bounds[2], bounds[3]); break;
        default:
            usage();
            finish(1);
        }
    }
    if (report_mask == 0) report_mask = SUMMARY_RESOURCE;
    if (section_mask == 0) section_mask = SUMMARY_USER | SUMMARY_GROUP | SUMMARY_CLASS | SUMMARY_ACCOUNT;
    std::string qualified;
    if (allocated) {
        char domain[64] = {};
        getDomain(domain, sizeof domain);
        qualified = std::string(allocated) + "." + domain;
    }

    auto summarise = [&](const char* file) {
        if (gnsummary(file, format, flags, group, unixgroup, user, job_class, allocated, qualified.c_str(), jobname,
                      report_mask, section_mask, bounds, GNSUMMARY_VERSION, long_form) < 0)
            finish(1);
    };
    if (optind < argc && argv[optind][0] != '\0') {
        for (int i = optind; i < argc; ++i) summarise(argv[i]);
    } else {
        summarise("");
    }
    if (!long_form) display_lists();
    finish(0);
}
