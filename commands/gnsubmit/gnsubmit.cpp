// gnsubmit: submits one job command file, or the job command file typed on standard input, and
// tells the job's identifier and its number of steps. -X routes the job to other clusters, -S
// marks it scale-across, -s waits until every step has reported its end, -P dumps the job.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiProcess.h"
#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnsubmit/JobDump.h"
#include "commands/gnsubmit/StepListener.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

const char* const MyName = "gnsubmit";
constexpr int kMaxWords = 9;

Printer* out_printer = nullptr;
Printer* err_printer = nullptr;

// The environment assignments: putenv keeps the texts themselves, so they live to the end.
char empty_cluster_list[] = "GN_CLUSTER_LIST=";
char empty_cluster_option[] = "GN_CLUSTER_OPTION=";
char scale_across_option[] = "GN_CLUSTER_OPTION=scale_across";
std::string cluster_assignment = "GN_CLUSTER_LIST=";

struct CommandLine {
    std::string file;  // the job command file word
    bool quiet = false;
    bool from_stdin = false;
    bool scale_across = false;
    bool wait = false;
    bool dump = false;
    bool clusters = false;  // -X named at least one cluster
};

void releasePrinters() { releaseCommandPrinters(out_printer, err_printer); }

// The result as the exit status: a negative result modulo 256.
[[noreturn]] void finish(int result) {
    releasePrinters();
    std::exit(static_cast<int>(static_cast<unsigned>(result) % 256u));
}

[[noreturn]] void usage(int status) {
    Printer::setDefPrinter(err_printer);
    dprintfx(0x83, 2, 19,
             "%1$s: Usage: gnsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] [<cmdfile> | -]\n",
             MyName);
    finish(status);
}

#define HELP_LINE "\t        "
[[noreturn]] void extendedHelp() {
    Printer::setDefPrinter(err_printer);
    dprintfx(0x83, 2, 144,
             "%1$s: Usage: gnsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] [<cmdfile> | -]\n"
             "\n" HELP_LINE "Options:\n"
             "\n" HELP_LINE "-H  Provides extended help information.\n"
             "\n" HELP_LINE "-?  Provides a short usage message.\n"
             "\n" HELP_LINE "-v  Outputs the name of the command, release number, service level,\n"
             HELP_LINE "service level date, and operating system used to build the command.\n"
             "\n" HELP_LINE "-q  Specifies quiet mode: print no messages other than error messages.\n"
             "\n" HELP_LINE "-S  Specifies that the job is a scale-across job and should be scheduled to \n"
             HELP_LINE "run on a set of resources from multiple clusters.\n"
             "\n" HELP_LINE "-s  Specifies that the gnsubmit command will not exit until all steps of the \n"
             HELP_LINE "job have completed.\n"
             "\n" HELP_LINE "-X  Specifies a blank-delimited list of cluster names or \n"
             HELP_LINE "the reserved word, any.\n"
             HELP_LINE "where:\n"
             HELP_LINE "- a single cluster name indicates that the job is \n"
             HELP_LINE "to be submitted to that cluster.\n"
             HELP_LINE "- a list of multiple cluster names indicates that the\n"
             HELP_LINE "job is be submitted to one of the clusters specified\n"
             HELP_LINE "with the installation exit CLUSTER_METRIC\n"
             HELP_LINE "choosing from the list.\n"
             HELP_LINE "- the reserved word, any, indicates that the job\n"
             HELP_LINE "is to be submitted to any cluster defined by the\n"
             HELP_LINE "installation exit CLUSTER_METRIC.\n"
             "\n" HELP_LINE "cmdfile\n"
             "\n" HELP_LINE "Is the name of the job command file containing Gantrel commands.\n"
             "\n" HELP_LINE "-   Specifies that Gantrel commands that would normally be in the\n"
             HELP_LINE "job command file are read from stdin. When entry is complete, press\n"
             HELP_LINE "Ctrl-D to end the input.\n"
             "\n" HELP_LINE "gnsubmit submits a job to Gantrel to be dispatched based upon job\n"
             HELP_LINE "requirements in the job command file.\n"
             "\n" HELP_LINE "You can submit both Gantrel jobs and NQS jobs. To submit NQS jobs,\n"
             HELP_LINE "the job command file must contain the shell script to be submitted to\n"
             HELP_LINE "the NQS node.\n"
             "\n",
             MyName);
    finish(0);
}
#undef HELP_LINE

// "-" alone, or followed by a blank or a newline character: the job command file is read from
// standard input.
bool isStdinWord(const char* w) { return w[0] == '-' && (w[1] == '\0' || w[1] == ' ' || w[1] == '\n'); }

bool isOptionWord(const char* w) { return w[0] == '-' && !isStdinWord(w); }

// The words after -X (from `first`): cluster names, then the job command file, or "-" (standard
// input), which ends the command line. -X must be the last option: an option word among the
// words after it is a usage error. When "-" came before -X, every word after it is a cluster
// name, since standard input is the job command file.
void takeClusters(int argc, char** argv, int first, CommandLine& cmd) {
    if (first >= argc) usage(0);
    std::vector<const char*> names;
    bool ended_by_stdin = false;
    for (int i = first; i < argc; ++i) {
        const char* w = argv[i];
        if (isStdinWord(w)) {
            ended_by_stdin = true;
            break;
        }
        if (isOptionWord(w)) usage(1);
        names.push_back(w);
    }
    if (ended_by_stdin) {
        cmd.from_stdin = true;
    } else if (!cmd.from_stdin) {
        // The last word is the job command file; at least one name must come before it.
        if (names.size() < 2) usage(1);
        cmd.file = names.back();
        names.pop_back();
    }
    if (names.empty()) usage(1);
    for (const char* n : names) cluster_assignment += std::string(n) + " ";
    cmd.clusters = true;
}

void parse(int argc, char** argv, CommandLine& cmd) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (isStdinWord(w)) {
            cmd.from_stdin = true;
            continue;
        }
        if (w[0] != '-') {
            if (!cmd.file.empty()) usage(1);
            cmd.file = w;
            continue;
        }
        switch (w[1]) {
        case 'q': cmd.quiet = true; break;
        case 'S': cmd.scale_across = true; break;
        case 's': cmd.wait = true; break;
        case 'P': cmd.dump = true; break;
        case 'X':
            // A job command file named before -X is refused.
            if (!cmd.file.empty()) usage(1);
            takeClusters(argc, argv, i + 1, cmd);
            return;
        default: usage(1);
        }
    }
}

// putenv of one assignment; 2512-372 naming the variable when it fails.
bool putVariable(char* assignment, const char* name) {
    if (putenv(assignment) == 0) return true;
    dprintfx(0x83, 2, 232, "%1$s: 2512-372 Cannot set the environment variable %2$s.\n", MyName, name);
    return false;
}

// The library's path of the step notifier, which the job carries.
std::string notifierPath() {
    ApiProcess::create(1);
    const GnCluster* cluster = GnConfig::this_cluster;
    if (cluster) return cluster->stepNotifierProgram().str();
    return std::string(GnCluster::kStepNotifierDir) + "/" + GnCluster::kStepNotifierName;
}

}  // namespace

int main(int argc, char** argv) {
    set_dprintf_command(MyName);
    out_printer = newCommandPrinter(stdout, "stdout", 1, MyName);
    err_printer = newCommandPrinter(stderr, "stderr", 0x80000000ULL, MyName);
    Printer::setDefPrinter(err_printer);

    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] != '-') continue;
        if (w[1] == 'v') {
            Printer::setDefPrinter(out_printer);
            print_version_banner(MyName);
            finish(0);
        }
        if (w[1] == 'H') extendedHelp();
        if (w[1] == '?') usage(0);
    }
    if (argc - 1 > kMaxWords) usage(1);
    // Nothing inherited reaches the library.
    putenv(empty_cluster_list);
    putenv(empty_cluster_option);
    if (argc < 2) usage(1);

    CommandLine cmd;
    parse(argc, argv, cmd);
    if (cmd.file.empty() && !cmd.from_stdin) usage(1);

    // Other clusters, and resources of several clusters, exist only in a multicluster
    // configuration (a scale-across one for -S): elsewhere the job could never be scheduled.
    if (cmd.clusters || cmd.scale_across) {
        ApiProcess::create(1);
        if (!inMulticlusterEnvironment(cmd.scale_across)) {
            dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
            dprintfx(0x83, 2, 20, "%1$s: 2512-051 This job has not been submitted to Gantrel.\n", MyName);
            delete ApiProcess::theApiProcess;
            finish(-1);
        }
    }

    char* temp_file = nullptr;
    if (cmd.from_stdin) {
        temp_file = write_stdin();
        if (!temp_file) finish(-1);
        cmd.file = temp_file;
        if (!cmd.quiet)
            dprintfx(0x83, 2, 2, "%1$s: Stdin job command file written to \"%2$s\".\n", MyName, temp_file);
    }

    int result = 0;
    std::vector<char> cluster_text(cluster_assignment.begin(), cluster_assignment.end());
    cluster_text.push_back('\0');
    StepListener listener(MyName);
    JobManagement* jm = nullptr;
    Job* job = nullptr;
    GnError* error = nullptr;
    if (cmd.clusters && !putVariable(cluster_text.data(), "GN_CLUSTER_LIST")) {
        result = -1;
    } else if (cmd.scale_across && !putVariable(scale_across_option, "GN_CLUSTER_OPTION")) {
        result = -1;
    } else if (cmd.wait && !listener.prepare()) {
        result = -1;
    } else {
        const std::string notifier = cmd.wait ? notifierPath() : std::string();
        result = gn_submit_xtnd(cmd.file.c_str(), &jm, &job, cmd.wait ? notifier.c_str() : nullptr,
                                cmd.wait ? listener.address().c_str() : nullptr, 10, nullptr, &error, 1);
    }

    Printer::setDefPrinter(err_printer);
    if (error) {
        if (!cmd.quiet) {
            Printer::setDefPrinter(out_printer);
            error->explain(0, 1);
        }
        Printer::setDefPrinter(err_printer);
        error->explain(1, 1);
        delete error;
    }
    int steps = 0;
    if (result == 0 && job) {
        if (cmd.dump) print_job(job);
        steps = job->stepCount();
        if (!cmd.quiet) {
            Printer::setDefPrinter(out_printer);
            if (steps <= 1)
                dprintfx(0x83, 2, 4, "%1$s: The job \"%2$s.%3$d\" has been submitted.\n", MyName,
                         job->scheddHost.c_str(), job->number);
            else
                dprintfx(0x83, 2, 3, "%1$s: The job \"%2$s.%3$d\" with %4$d job steps has been submitted.\n", MyName,
                         job->scheddHost.c_str(), job->number, steps);
        }
    } else {
        if (result == 0) result = -1;
        dprintfx(0x83, 2, 20, "%1$s: 2512-051 This job has not been submitted to Gantrel.\n", MyName);
    }

    if (jm) {
        jm->destroy();
        delete jm;
    }
    if (temp_file) {
        rm_temp_file(temp_file);
        std::free(temp_file);
    }
    if (cmd.wait && result == 0 && listener.wait(steps) != 0) result = -1;
    delete ApiProcess::theApiProcess;
    finish(result);
}
