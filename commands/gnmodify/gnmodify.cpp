// gnmodify: changes one attribute of one job step through gn_modify: exactly one modification
// option (-c, -m, -W, -C, -a, -s, -p or -k keyword=value) and exactly one job step word. With
// -X the request goes once to each named cluster's central manager (GN_CLUSTER_LIST is set to
// the name for the call and emptied after it). Status 0 when every request was answered 0 or
// refused by the central manager (its reasons printed after the sent message), else 1.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ModifyJob.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "config/Expr.h"
#include "config/ExprContext.h"
#include "config/ExprText.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "trans/GnModifyParms.h"
#include "trans/GnNetProcess.h"
#include "util/SimpleVector.h"
#include "util/cstr.h"

namespace {

// First argument of dprintfx for messages that carry a set and a number. Plain text goes out under
// D_ALWAYS instead and has neither.
constexpr uint64_t kMsg = 0x83;
const char* cmdName = "gnmodify";

// Filled in by startCommand and given back in end(). They are global so that helpers can end the
// command without having them passed in.
Printer* g_out = nullptr;
Printer* g_quiet = nullptr;

// The way out for this file's code, so that the printers are released before the process exits.
// std::exit does not unwind main, so locals such as the cluster list are not destroyed; nothing
// that matters may depend on their destructors.
[[noreturn]] void end(int status) {
    releaseCommandPrinters(g_out, g_quiet);
    std::exit(status);
}

// Prints the syntax piece by piece, each under its own set and number, so repeated signs such as "
// |" share one message. cmdName goes along with each piece, though only the first text has a place
// for it.
void usageLine() {
    struct Piece {
        int set, number;
        const char* text;
    };
    static const Piece pieces[] = {
        {1, 41, "Usage: %1$s"}, {1, 44, " {"}, {1, 48, " -?"}, {1, 47, " |"}, {1, 46, " -H"}, {1, 47, " |"},
        {1, 49, " -v"}, {1, 47, " |"}, {1, 42, " ["}, {1, 65, " -q"}, {1, 43, " ]"}, {1, 42, " ["},
        {38, 30, " -X cluster_name"}, {1, 43, " ]"}, {1, 44, " {"}, {38, 14, " -c consumable_cpus"}, {1, 47, " |"},
        {38, 15, " -m consumable_real_memory"}, {1, 47, " |"}, {38, 20, " -W wclimit_add_min"}, {1, 47, " |"},
        {38, 21, " -C job_class"}, {1, 47, " |"}, {38, 22, " -a account_no"}, {1, 47, " |"},
        {38, 28, " -s q_sysprio"}, {1, 47, " |"}, {38, 26, " -p {preempt|nopreempt}"}, {1, 47, " |"},
        {38, 32, " -k keyword=value"}, {1, 45, " }"}, {1, 69, " jobstep"}, {1, 45, " }"},
    };
    for (const Piece& p : pieces) dprintfx(kMsg, p.set, p.number, p.text, cmdName);
    dprintfx(D_ALWAYS, "\n");
}

// Status 0 is for a requested -?, 1 for a command line that was refused.
[[noreturn]] void usage(int status) {
    usageLine();
    end(status);
}

// Starts with the same syntax line as usage and ends with status 0. The table keeps the blank
// lines before a piece apart from its message text, as they are printed under D_ALWAYS.
[[noreturn]] void help() {
    usageLine();
    dprintfx(D_ALWAYS, "\n");
    dprintfx(kMsg, 1, 61, "Options:", cmdName);
    struct Piece {
        const char* before;
        int set, number;
        const char* text;
    };
    static const Piece pieces[] = {
        {"\n\n", 1, 63, " -?  Provides a short usage message."},
        {"\n\n", 1, 62, " -H  Provides extended help information."},
        {"\n\n", 1, 119,
         " -v  Outputs the name of the command, release number, service level,\n     service level date, and operating "
         "system used to build the command."},
        {"\n\n", 1, 66, " -q  Specifies quiet mode: print no messages other than error messages."},
        {"\n\n", 38, 30, " -X cluster_name"},
        {"\n\n", 38, 31,
         "     Indicates that the job step specified by jobstep should be modified\n     in the remote cluster specified "
         "by cluster_name.\n\n"},
        {"", 38, 14, " -c consumable_cpus"},
        {"\n\n", 38, 17,
         "     Specifies the consumable cpu value.\n\n\t        Allows the CPU resource requirement to be reset to the "
         "specified value.\n\t        This value can be any integer equal or greater than zero (0) and should\n\t      "
         "  follow the rules for the resources keyword in the job command file.\n\n"},
        {"", 38, 15, " -m consumable_real_memory"},
        {"\n\n", 38, 18,
         "     Specifies the consumable real memory value.\n\n\t        Allows the real memory requirement to be reset "
         "to the specified value.\n\t        No units should be specified, as megabytes (MB) is assumed.\n\t        This "
         "value can be any integer greater than zero (0) and should\n\t        follow the rules for the resources keyword "
         "in the job command file.\n\n"},
        {"", 38, 20, " -W wclimit_add_min"},
        {"\n\n", 38, 23,
         "     Specifies the additional time in minutes to add to the wall clock limits.\n\n\t        Both the hard and "
         "soft limits will be increased by the specified value.\n\t        This value can be any integer greater than "
         "0.\n\n\t        The increase will only be effective if a limit is originally set and\n\t        not already "
         "exceeded. Please avoid making this modification right before\n\t        a limit is going to expire. Due to the "
         "inter-daemon communication delays,\n\t        a last minute modification may not succeed, even when it "
         "appears to be successful.\n\n"},
        {"", 38, 21, " -C job_class"},
        {"\n\n", 38, 24, "     Specifies the job class name.\n\n\t        Allows the job class name to be reset to the specified value.\n\n"},
        {"", 38, 22, " -a account_no"},
        {"\n\n", 38, 25,
         "     Specifies the account number.\n\n\t        Allows the account number to be reset to the specified value.\n\n"},
        {"", 38, 28, " -s q_sysprio"},
        {"\n\n", 38, 29,
         "     For Backfill scheduling only, specifies the system priority.\n\nAllows the system priority of the step to "
         "be modified.\n\n"},
        {"", 38, 26, " -p preempt|nopreempt"},
        {"\n\n", 38, 27,
         "     For Backfill scheduling only, specifies if the job step is preemptable.\n\nAllows the job step to be "
         "marked as preemptable or non preemptable.\n\n"},
        {"", 38, 32, " -k keyword=value .."},
        {"\n\n", 38, 33,
         "     Allows an arbitrary JCF keyword to be changed.\n\n     Valid values for 'keyword' are:\n          "
         "account_no\n          mh_connection\n          mh_partition\n          mh_rotate\n          mh_shape\n      "
         "    mh_size\n          mh_requirements\n          class\n          cluster_option\n          consumableCpus\n "
         "         consumableMemory\n          node_resources\n          preemptable\n          resources\n          "
         "sysprio\n          wallclock\n          dstg_resources\n"},
        {"", 38, 19,
         " jobstep\n\nIs the name of a job step to be modified using the form host.jobid.stepid\nhost   : the name of "
         "machine to which the job was submitted.\nThe default is the local machine.\njobid  : the job ID assigned to "
         "the job when it was submitted\nusing the gnsubmit command. jobid is required.\nstepid : the step ID assigned "
         "to the job when it was submitted\nusing the gnsubmit command. stepid is required.\n"},
    };
    for (const Piece& p : pieces) {
        // An empty string means the preceding text already ends with its own blank lines.
        if (*p.before) dprintfx(D_ALWAYS, "%s", p.before);
        dprintfx(kMsg, p.set, p.number, p.text, cmdName);
    }
    end(0);
}

// Names the bad value and the option or keyword it was meant for. not_sent chooses the ending: a
// note that no request went out, or the usage text. Neither returns, so code after a call can take
// the value as good.
[[noreturn]] void invalidValue(const char* value, const char* name, bool not_sent) {
    dprintfx(kMsg, 1, 32, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n", cmdName,
             value, name);
    if (not_sent) {
        dprintfx(kMsg, 1, 74, "%1$s: request has not been sent to Gantrel.\n", cmdName);
        end(1);
    }
    usage(1);
}

// The value being sent, in the kind its keyword takes.
struct Value {
    // type decides which one of the other three members is sent, by way of
    // GnModifyParms::valueKind. Code that sets a new type has to fill the member of that kind;
    // otherwise the request carries the initial 0 or empty text.
    int type = 0;
    int i32 = 0;
    long long i64 = 0;
    string text;
};

// Used as a gate before the conversions, as atoix is called without a way to report a bad word.
bool digits(const char* s) { return IsStringOfDigits(s) != 0; }

// -s: one leading "-" allowed, the rest digits. -k sysprio: leading blanks, one sign.
bool sysprio(const char* s, bool keyword, int& out) {
    const char* p = s;
    if (keyword) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '+' || *p == '-') ++p;
    } else if (*p == '-') {
        ++p;
    }
    // p now stands behind the sign, so a second sign or a word in place of the number is refused
    // here. In the option form "+5" fails too, because that branch steps over "-" alone.
    if (!digits(p)) return false;
    // The digits with their sign; a "+" is no part of what the conversion reads.
    string number = (p > s && p[-1] == '-') ? string("-") + p : string(p);
    // With keyword set, " -5" leaves p at "5" with "-" before it and "-5" is converted; "+5" is
    // converted as "5". The test p > s keeps p[-1] from reading before the string. A number the
    // conversion reports as an error is refused, although it consists of digits.
    int err = 0;
    out = atoi32x(number.c_str(), &err);
    return err == 0;
}

// The torus requirements: must mention Memory and be, as one expression, a Boolean.
bool torusRequirements(const char* value) {
    // A cheap test before the expression is built: the word may stand anywhere in the text and in
    // either case.
    if (!strcasestr(value, "memory")) return false;
    ExprContext* c = create_context();
    // Gives Memory a value so that an expression using it can be evaluated here. The 0 does not
    // matter for the answer, since only the type of the result is looked at.
    store_stmt_c(scan("Memory = 0"), c);
    ExprText t;
    bool ok = false;
    // The text becomes the right side of an assignment, which is then scanned, stored and
    // evaluated by name. "Memory > 512" gives a Boolean and is accepted even though it is false
    // for 0; "Memory + 1" gives a number and is refused. Text that cannot be formatted or scanned
    // leaves ok false.
    if (t.format("DUMMY = %s", value)) {
        if (Expr* e = t.scan()) {
            store_stmt_c(e, c);
            int err = 0;
            Element* v = eval_c("DUMMY", c, nullptr, nullptr, &err);
            // The type is read before the element is given back, and the context is freed last,
            // after the evaluation that uses it.
            ok = v && v->type() == GN_BOOLEAN;
            if (v) v->deallocate();
        }
    }
    free_context(c);
    return ok;
}

struct Choice {
    const char* word;
    int value;
};

// Compares without regard to case and stores the number of the matching word. out is left
// untouched when nothing matches, so the caller has to test the result.
bool choose(const char* value, std::initializer_list<Choice> choices, int& out) {
    for (const Choice& c : choices)
        if (strcasecmp(value, c.word) == 0) {
            out = c.value;
            return true;
        }
    return false;
}

// -k keyword=value into the value; false for a keyword outside the table (set 1, 145), and
// the value check's own refusal otherwise.
bool keywordValue(const char* arg, Value& v) {
    char* kw = nullptr;
    char* val = nullptr;
    if (get_keyword_value_pair(arg, &kw, &val) != 1) {
        dprintfx(kMsg, 1, 145, "%1$s: %2$s is not a valid keyword assignment.\n", cmdName, arg);
        usage(1);
    }
    // Copies both parts and frees the originals at once, so the many exits below have nothing to
    // give back. kw and val must not be used after this; k and x point into the copies.
    const string keyword(kw), value(val);
    std::free(kw);
    std::free(val);
    const char* k = keyword.c_str();
    const char* x = value.c_str();
    // Ignores case. The branches that use == instead, for resources, node_resources and
    // cluster_option, take the keyword only as spelled there.
    auto is = [&](const char* name) { return strcasecmp(k, name) == 0; };
    // Ends the command, so the assignments after a failed check are not reached.
    auto bad = [&] { invalidValue(x, k, true); };
    if (is("consumableCpus")) {
        if (!digits(x)) bad();
        v.type = CONSUMABLE_CPUS;
        v.i32 = atoix(x);
    } else if (is("consumableMemory")) {
        if (!digits(x)) bad();
        v.type = CONSUMABLE_MEMORY;
        // Memory goes into i64 and not i32, like the value of -m, because both set the same type.
        v.i64 = atoix(x);
    } else if (is("wclimit_add")) {
        if (!digits(x)) bad();
        v.type = WCLIMIT_ADD_MIN;
        v.i32 = atoix(x);
    } else if (is("class")) {
        v.type = JOB_CLASS;
        v.text = value;
    } else if (is("account_no")) {
        v.type = ACCOUNT_NO;
        v.text = value;
    } else if (is("preemptable")) {
        // Sets the same type and numbers as -p, but with the words yes and no.
        if (!choose(x, {{"yes", 1}, {"no", 0}}, v.i32)) bad();
        v.type = PREEMPTABLE;
    } else if (is("sysprio")) {
        if (!sysprio(x, true, v.i32)) bad();
        v.type = SYSPRIO;
    } else if (is("mh_size")) {
        if (!digits(x)) bad();
        v.type = MH_SIZE;
        v.i32 = atoix(x);
    } else if (is("mh_shape")) {
        int dimensions[3];
        // The parse is only a check that there are three dimensions. The numbers are dropped and
        // the text is sent as it was typed.
        if (parseDimension(x, dimensions) != 3) bad();
        v.type = MH_SHAPE;
        v.text = value;
    } else if (is("mh_connection")) {
        if (!choose(x, {{"torus", 1}, {"mesh", 0}, {"prefer_torus", 3}}, v.i32)) bad();
        v.type = MH_CONNECTION;
    } else if (is("mh_partition")) {
        v.type = MH_PARTITION;
        v.text = value;
    } else if (is("mh_rotate")) {
        if (!choose(x, {{"true", 1}, {"false", 0}}, v.i32)) bad();
        v.type = MH_ROTATE;
    } else if (is("mh_requirements")) {
        // Checked by evaluating it locally, then sent as text.
        if (!torusRequirements(x)) bad();
        v.type = MH_REQUIREMENTS;
        v.text = value;
    } else if (keyword == "resources") {
        // Text values like this one are passed on without a check here.
        v.type = RESOURCES;
        v.text = value;
    } else if (keyword == "node_resources") {
        v.type = NODE_RESOURCES;
        v.text = value;
    } else if (keyword == "cluster_option") {
        v.type = CLUSTER_OPTION;
        v.text = value;
    } else if (is("dstg_resources")) {
        v.type = DSTG_RESOURCES;
        v.text = value;
    } else if (is("mh_partition_type")) {
        if (!choose(x, {{"HPC", 0}, {"HTC_SMP", 1}, {"HTC_DUAL", 2}, {"HTC_VN", 3}, {"HTC_LINUX_SMP", 4}}, v.i32)) bad();
        v.type = MH_PARTITION_TYPE;
    } else if (is("mh_user_list")) {
        v.type = MH_USER_LIST;
        v.text = value;
    } else {
        // An unknown keyword ends without the usage text, unlike an argument that is no
        // keyword=value pair at all.
        dprintfx(kMsg, 1, 145, "%1$s: %2$s is not a valid keyword assignment.\n", cmdName, arg);
        dprintfx(kMsg, 1, 74, "%1$s: request has not been sent to Gantrel.\n", cmdName);
        end(1);
    }
    return true;
}

// One request; ends the command on a result other than 0 and -29.
void send(Value& v, char* step, bool quiet) {
    // The parameter holds a pointer into v rather than a copy, so v has to stay alive and
    // unchanged during the call. The switch picks the member by the kind of the type: with -c 4
    // the number was stored in i32.
    GnModifyParam param{v.type, nullptr};
    switch (GnModifyParms::valueKind(v.type)) {
    case GnModifyValueKind::INT32: param.value = &v.i32; break;
    case GnModifyValueKind::INT64: param.value = &v.i64; break;
    default: param.value = const_cast<char*>(v.text.c_str()); break;
    }
    // Both arrays end with a null pointer and hold one entry, in line with one modification of one
    // step.
    GnModifyParam* params[] = {&param, nullptr};
    char* jobs[] = {step, nullptr};
    GnError* error = nullptr;
    const int rc = gn_modify(GN_API_VERSION, &error, params, jobs);
    if (rc == 0) {
        if (!quiet) dprintfx(kMsg, 1, 73, "%1$s: request has been sent to Gantrel.\n", cmdName);
        gn_error(&error, 1);
        return;
    }
    // Returns like a success, so the loop over the clusters goes on and the exit status stays 0.
    // The line is printed even with -q, as it introduces the reasons that follow.
    if (rc == GN_MODIFY_REFUSED) {
        dprintfx(kMsg, 1, 73, "%1$s: request has been sent to Gantrel.\n", cmdName);
        gn_error(&error, 1);
        return;
    }
    // Here the reasons come before the closing line. Ending at once also means that clusters later
    // in the list get no request.
    gn_error(&error, 1);
    dprintfx(kMsg, 1, 74, "%1$s: request has not been sent to Gantrel.\n", cmdName);
    end(1);
}

}  // namespace

int main(int argc, char** argv) {
    startCommand(argc, argv, cmdName, SecondPrinter::QUIET, g_out, g_quiet, 1);
    // Looked for before getopt, which returns '?' for an unknown option as well; in the loop that
    // leads to usage(1), here the status is 0. It also works without a configuration, since the
    // API process has not been created yet.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);
    try {
        // The error is thrown as a pointer, so the handler explains it and then deletes it.
        ApiProcess::create(1);
    } catch (GnError* e) {
        e->explain(static_cast<uint64_t>(1));
        delete e;
        end(1);
    }
    if (!GnNetProcess::theConfig) {
        dprintfx(kMsg, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", cmdName);
        end(1);
    }

    bool quiet = false;
    int modifications = 0;
    Value v;
    SimpleVector<string> clusters(0, 5);
    // Silences getopt's own messages; a bad option is answered with the usage text.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "qv?Hc:m:W:C:a:s:X:p:k:")) != -1;) {
        // The counter rises only for modification letters, so -q and -X are free. Giving the same
        // option twice is refused too: with "-c 2 -c 4" the second -c makes the count 2.
        if (std::strchr("cmWCaspk", c) && ++modifications > 1) {
            dprintfx(kMsg, 1, 31, "%1$s: 2512-039 The -%2$c option is not compatible with any of the following options: %3$s.\n",
                     cmdName, c, "-x, -c, -m, -W, -C, -a, -s, -p");
            usage(1);
        }
        switch (c) {
        case 'q': quiet = true; break;
        case 'v':
            print_version_banner(cmdName);
            end(0);
        case 'H': help();
        case 'c':
            // Zero is accepted, as it is a string of digits, while "-1" is stopped by its sign.
            if (!digits(optarg)) invalidValue(optarg, "ConsumableCpus", true);
            v.type = CONSUMABLE_CPUS;
            v.i32 = atoix(optarg);
            break;
        case 'm':
            if (!digits(optarg)) invalidValue(optarg, "ConsumableMemory", true);
            v.type = CONSUMABLE_MEMORY;
            v.i64 = atoi64(optarg);
            break;
        case 'W':
            v.type = WCLIMIT_ADD_MIN;
            v.i32 = atoix(optarg);
            break;
        case 'C':
            v.type = JOB_CLASS;
            v.text = optarg;
            break;
        case 'a':
            v.type = ACCOUNT_NO;
            v.text = optarg;
            break;
        case 's':
            if (!sysprio(optarg, false, v.i32)) invalidValue(optarg, "q_sysprio", true);
            v.type = SYSPRIO;
            break;
        case 'p':
            // Unlike the words of -k preemptable, these must match exactly in lower case.
            if (std::strcmp(optarg, "preempt") == 0)
                v.i32 = 1;
            else if (std::strcmp(optarg, "nopreempt") == 0)
                v.i32 = 0;
            else
                invalidValue(optarg, "Preemptable", true);
            v.type = PREEMPTABLE;
            break;
        case 'k': keywordValue(optarg, v); break;
        case 'X': {
            // Tested before the multicluster check, so "any" gets its own message on a single
            // cluster too.
            if (std::strcmp(optarg, "any") == 0) {
                dprintfx(kMsg, 1, 136, "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
                         cmdName, optarg);
                usage(1);
            }
            GnCluster* local = GnConfig::this_cluster;
            // A remote request needs a local cluster that is set up for multicluster use. The
            // tests run from left to right, so local is not followed when it is null.
            if (!local || !local->multicluster || !local->getMCluster()) {
                dprintfx(kMsg, 15, 137, "%1$s: No multicluster environment found.\n", cmdName);
                end(1);
            }
            if (std::strcmp(optarg, "all") == 0) {
                // GetClusters takes the address of a moving word pointer. An array cannot be
                // moved, hence the separate cursor over the null-ended list.
                char* words[] = {optarg, nullptr};
                char** cursor = words;
                GetClusters(&cursor, local, clusters);
            } else {
                // Names add up over several -X options, and each one gets its own request later.
                clusters.insert(string(optarg));
            }
            break;
        }
        default: usage(1);
        }
    }
    // Exactly one word must be left. For "gnmodify -c 2 host.7.0" argc is 4 and optind ends at 3,
    // which is argc - 1. A missing step, an extra word or no modification leads to the usage text.
    if (optind != argc - 1 || modifications != 1) usage(1);
    char* step = argv[optind];
    // Without -X a single request goes out and GN_CLUSTER_LIST is left as the caller's environment
    // had it.
    if (clusters.size() == 0) {
        send(v, step, quiet);
    } else {
        for (int i = 0; i < clusters.size(); ++i) {
            // Has to be set before the call, as this is how the request is directed to a cluster.
            // The clusters are served one after the other; if send ends the command midway,
            // requests already made to earlier clusters stand.
            setenv("GN_CLUSTER_LIST", clusters[i].c_str(), 1);
            send(v, step, quiet);
            setenv("GN_CLUSTER_LIST", "", 1);
        }
    }
    end(0);
}
