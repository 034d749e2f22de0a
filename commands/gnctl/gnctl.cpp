// gnctl: the administrator's command for the daemons of this machine, of one machine (-h) or of
// every machine of the cluster (-g). One keyword names the action: most become a control
// transaction to each target's master (purge: to its job-queue daemon); start, version,
// ckconfig and rmshm run programs here or through the remote shell; drain and resume also run
// the resource manager's control program; with a configuration held in the configuration
// database, stop, recycle, reconfig and rmshm are the configuration service's (CtlRuns.h).

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/ControlHosts.h"
#include "api/GnControlCommand.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnctl/CtlRuns.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/CtlParms.h"

namespace {

Printer* err_printer = nullptr;
char** ptp_hostlist = nullptr;

[[noreturn]] void finish(int status) {
    free_ptp_hostlist(&ptp_hostlist);
    releaseCommandPrinters(gnctl.out_printer, err_printer);
    std::exit(status);
}

void shortUsage() {
    dprintfx(0x83, 8, 7, "%1$s: Usage: gnctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n", GnctlName);
}

void longUsage() {
    if (gnctl.silent) return;
    dprintfx(0x83, 8, 15,
             "%1$s: Usage: gnctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\t\t        \n"
             "\t-H means \"display usage\"\n"
             "\t\t        \t-v means \"display command version\"\n"
             "\t\t        \t-q means \"display error messages only\"\n"
             "\t\t        \t-g means \"send command to all machines in the cluster\"\n"
             "\t\t        \t-h means \"send command to <hostname>\"\n"
             "\t\t        \n"
             "\tWhere <keyword> is one of\n"
             "\t\t        \t\t\"version\"\n"
             "\t\t        \t\t\"start [drained]\"\n"
             "\t\t        \t\t\"stop\"\n"
             "\t\t        \t\t\"recycle\"\n"
             "\t\t        \t\t\"reconfig\"\n"
             "\t\t        \t\t\"dumplogs\"\n"
             "\t\t        \t\t\"flush\"\n"
             "\t\t        \t\t\"suspend\"\n"
             "\t\t        \t\t\"drain [schedd | startd [<classlist> | allclasses]]\"\n"
             "\t\t        \t\t\"resume [schedd | startd [<classlist> | allclasses]]\"\n"
             "\t\t        \t\t\"purge <machinelist>\"\n"
             "\t\t        \t\t\"capture <eventname>\"\n"
             "\t\t        \t\t\"ckconfig\"\n"
             "\t\t        \t\t\"rmshm\"\n",
             GnctlName);
}

[[noreturn]] void incompatible(const char* later, const char* earlier) {
    dprintfx(0x83, 1, 31, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             GnctlName, later, earlier);
    shortUsage();
    finish(1);
}

// An interrupt only interrupts: the command goes on with its targets.
void sigint_handler(int) {}

void printNotAdministrator() {
    dprintfx(0x83, 1, 18, "%1$s: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n",
             GnctlName);
}

void printSecurityGroup(const char* mechanism, const char* kind, const char* group) {
    dprintfx(0x83, 8, 35,
             "%1$s: 2512-193 %2$s is enabled for this Gantrel cluster. Only members of the %3$s group %4$s are "
             "permitted to issue this command.\n",
             GnctlName, mechanism, kind, group);
}

bool isVkSec() {
    const GnCluster* c = GnConfig::this_cluster;
    return c && c->sec_mechanism.equalsNoCase("VKSEC");
}

// One control transaction to one target; 1 when it counts as an error.
int sendControl(GnControlCommand& cmd, CtlParms* parms, int daemon, const std::string& host) {
    const int delivered = cmd.sendTransaction(parms, daemon, host.c_str());
    if (delivered && daemon == GN_MASTER && cmd.reply_code == -3) {
        if (isVkSec())
            printSecurityGroup("VKSEC", "UNIX", GnConfig::this_cluster->sec_admin_group.c_str());
        else
            printNotAdministrator();
        cmd.reply_code = 0;
        return 1;
    }
    if (!delivered || cmd.reply_code != 0) {
        dprintfx(0x83, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n", GnctlName,
                 gnctl.keyword.c_str(), host.c_str());
        cmd.reply_code = 0;
        return 1;
    }
    if (!gnctl.silent)
        dprintfx(0x83, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", GnctlName, gnctl.keyword.c_str(), host.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    set_dprintf_command(GnctlName);
    gnctl.out_printer = newCommandPrinter(stdout, "stdout", 1, GnctlName);
    err_printer = newCommandPrinter(stderr, "stderr", 0x80000000ULL, GnctlName);
    Printer::setDefPrinter(gnctl.out_printer);

    if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(GnctlName)) != 0) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 GnctlName);
        finish(1);
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) {
            longUsage();
            finish(0);
        }

    // The options end at the first word that is none: the keyword.
    opterr = 0;
    bool all = false;
    const char* host_opt = nullptr;
    bool quiet = false;
    for (int c; (c = getopt(argc, argv, "+h:avgqs?H")) != -1;) {
        switch (c) {
        case 'h':
            if (all) incompatible("-h", "-g");
            host_opt = optarg;
            break;
        case 'g':
            if (host_opt) incompatible("-g", "-h");
            all = true;
            break;
        case 'q':
            quiet = true;
            gnctl.silent = 1;
            break;
        case 'v':
            print_version_banner(GnctlName);
            finish(0);
        case 'H':
            longUsage();
            finish(0);
        case 'a':
        case 's':
            longUsage();
            finish(1);
        default:
            shortUsage();
            finish(1);
        }
    }
    if (optind >= argc) {
        longUsage();
        finish(1);
    }
    for (int i = optind; i < argc; ++i)
        if (argv[i][0] == '-') {
            longUsage();
            finish(1);
        }

    auto* parms = new CtlParms(0);
    parms->get_ref(nullptr);
    gnctl.keyword = argv[optind];
    switch (parms->setCtlParms(argc, argv, optind)) {
    case -2:
        dprintfx(0x83, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", GnctlName, gnctl.keyword.c_str());
        longUsage();
        finish(1);
    case -1:
        dprintfx(0x83, 8, 8, "%1$s: 2512-181 No machinelist specified for purge. Command was not sent.\n", GnctlName);
        longUsage();
        finish(1);
    case -3:
        dprintfx(0x83, 8, 12, "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n",
                 GnctlName);
        longUsage();
        finish(1);
    default: break;
    }
    const int code = parms->control_code;
    const bool start = code == CtlParms::CTL_START || code == CtlParms::CTL_START_DRAINED;

    if (code == CtlParms::CTL_START || code == CtlParms::CTL_RECYCLE) GnConfig::configurator_startup = 1;
    if (code == CtlParms::CTL_START || code == CtlParms::CTL_RECYCLE || code == CtlParms::CTL_RECONFIG)
        GnConfig::configurator_force_parse = 1;

    if (code == CtlParms::CTL_RMSHM && !all && !host_opt) {
        ApiProcess::create(1);
        runRmshm(GnControlCommand::localMachineName().c_str());
        finish(0);
    }

    GnControlCommand* cmd = nullptr;
    Printer::setDefPrinter(err_printer);
    try {
        cmd = new GnControlCommand(GnctlName);
    } catch (GnError* e) {
        Printer::setDefPrinter(gnctl.out_printer);
        e->explain(uint64_t{1});
        delete e;
        finish(1);
    }
    Printer::setDefPrinter(gnctl.out_printer);
    const GnCluster* cluster = GnConfig::this_cluster;

    if (isVkSec()) {
        const struct {
            const char* keyword;
            const string& value;
        } groups[] = {{"SEC_ADMIN_GROUP", cluster->sec_admin_group}, {"SEC_SERVICES_GROUP", cluster->sec_services_group}};
        for (const auto& g : groups)
            if (g.value.empty()) {
                dprintfx(0x83, 8, 34,
                         "%1$s: 2512-191 %2$s is enabled for this Gantrel cluster. The %3$s keyword of the "
                         "configuration file must be assigned a value.\n",
                         GnctlName, "VKSEC", g.keyword);
                finish(1);
            }
    }

    switch (cmd->verifyConfig()) {
    case 0: break;
    case -1:
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", GnctlName);
        finish(1);
    case -2:
        dprintfx(0x83, 1, 8,
                 "%1$s: 2512-007 GANTR_ADMIN not specified in configuration file!\nNo administrator commands are "
                 "permitted.\n",
                 GnctlName);
        finish(1);
    case -3:
        if (start) break;
        printNotAdministrator();
        finish(1);
    case -4:
        printSecurityGroup("DCE", "DCE", "");
        finish(1);
    case -8:
        dprintfx(0x83, 1, 26, "%1$s: 2512-034 File %2$s not found.\n", GnctlName, cmd->missingFile().c_str());
        finish(1);
    default: finish(1);
    }

    std::string target;
    if (host_opt) {
        target = formFullHostname(string(host_opt)).c_str();
        int count = 1;
        set_ptp_hostlist(&ptp_hostlist, target.c_str(), &count);
    } else {
        target = GnControlCommand::localMachineName().c_str();
    }
    if (all && code == CtlParms::CTL_CKCONFIG) {
        dprintfx(0x83, 1, 32, "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
                 GnctlName, "-g", "ckconfig");
        all = false;
    }

    if ((code == CtlParms::CTL_DRAIN_CLASS || code == CtlParms::CTL_RESUME_CLASS) &&
        !(parms->classList.size() > 0 && parms->classList[0] == "allclasses")) {
        int checked;
        if (all) {
            checked = cmd->verifyClasses(parms, 0, nullptr);
        } else if (code == CtlParms::CTL_RESUME_CLASS && host_opt) {
            checked = cmd->verifyClasses(parms, 1, ptp_hostlist);
            free_ptp_hostlist(&ptp_hostlist);
        } else {
            char* hosts[] = {target.data(), nullptr};
            checked = cmd->verifyClasses(parms, 0, hosts);
        }
        if (checked == 0 || checked == -1 || checked == -2) finish(22);
    }

    gnctl.rsh_cmd = "/usr/bin/rsh";
    if (!cluster->rsh_command.empty() && cluster->rsh_command != "default") {
        const char* rsh = cluster->rsh_command.c_str();
        if (access(rsh, F_OK) != 0) {
            dprintfx(0x83, 26, 181,
                     "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, \"%4$s\" is not found "
                     "on the system.  Please verify that the full path name of the executable is specified.\n",
                     GnctlName, "GN_RSH_COMMAND", rsh, rsh);
            finish(1);
        }
        gnctl.rsh_cmd = rsh;
    }

    if ((code == CtlParms::CTL_STOP || code == CtlParms::CTL_RECYCLE || code == CtlParms::CTL_RECONFIG ||
         code == CtlParms::CTL_RMSHM) &&
        (cluster->config_source_flags & 1) != 0) {
        reconfigureRegisteredHosts(code, all, target);
        finish(0);
    }

    Vector<string> names(0, 5);
    if (!all) {
        names.insert(string(target.c_str()));
    } else if (start) {
        getClusterMachineNames(names, nullptr, nullptr, 0);
    } else if (getClusterMachineNames(names, nullptr, nullptr, 1) == 0) {
        getClusterMachineNames(names, nullptr, nullptr, 0);
    }

    if (code != CtlParms::CTL_VERSION && code != CtlParms::CTL_PURGE && code != CtlParms::CTL_START_DRAINED)
        Thread::register_signal_handler(SIGINT, sigint_handler);

    if (code == CtlParms::CTL_DRAIN || code == CtlParms::CTL_DRAIN_SCHEDD) runResourceManager(true, all, host_opt);
    if (code == CtlParms::CTL_RESUME || code == CtlParms::CTL_RESUME_SCHEDD) runResourceManager(false, all, host_opt);

    int errors = 0;
    for (int i = 0; i < names.size(); ++i) {
        const std::string host = names[i].c_str();
        switch (code) {
        case CtlParms::CTL_START:
        case CtlParms::CTL_START_DRAINED:
            errors += startOnTarget(host, code == CtlParms::CTL_START_DRAINED, quiet, argc, argv);
            break;
        case CtlParms::CTL_VERSION: runMasterCheck(host, "-V"); break;
        case CtlParms::CTL_CKCONFIG: runMasterCheck(host, "-c"); break;
        case CtlParms::CTL_RMSHM: runRmshm(host); break;
        case CtlParms::CTL_DRAIN_SCHEDD:
        case CtlParms::CTL_RESUME_SCHEDD: break;
        case CtlParms::CTL_PURGE: errors += sendControl(*cmd, parms, GN_SCHEDD, host); break;
        default:
            errors += sendControl(*cmd, parms, GN_MASTER, host);
            if (code == CtlParms::CTL_RECYCLE || code == CtlParms::CTL_RECONFIG) targetPause();
            break;
        }
    }
    parms->rel_ref(nullptr);
    delete cmd;
    delete ApiProcess::theApiProcess;
    finish(errors > 0 ? 1 : 0);
}
