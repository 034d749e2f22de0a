#ifndef GANTREL_COMMANDS_GNQ_QUEUE_H
#define GANTREL_COMMANDS_GNQ_QUEUE_H

// gnq, the job-queue query command: what its command line leaves for the rest of the command.
//
// main (queue.cpp) sets these once, before the query is sent: the printers, this machine, the
// central manager to ask, the caller, the option switches and the selection lists. The routes
// and listings read them. The command is single-threaded.

#include <nl_types.h>

#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class ApiProcess;
class Machine;
class Printer;

// The command's name, "gnq".
extern const char* MyName;

// The quiet printer (on /dev/null), the standard-output printer and the standard-error printer;
// main holds one reference on each. catd is the message catalogue they print from.
extern Printer* null_printer;
extern Printer* out_printer;
extern Printer* severe_printer;
extern nl_catd catd;

extern ApiProcess* theApiProcess;
// This machine: its official name and its machine record (with a reference).
extern string OfficialHostname;
extern Machine* MyMachine;

// The directory that holds the central-manager file, and the central manager to ask.
extern string LogDir;
extern string activeCM;

// The caller, and the cluster's lists that the command reads (they belong to the configuration).
extern Vector<string>* admin_list;
extern string UserName;
extern char* User_Name;
extern int UserIsAdministrator;
extern Vector<string>* config_machine_list;

// -D, -W and -X.
extern int Cmd_Debug;
extern int W_option;
extern int X_option;
// The clusters of -X, each once, in the order given.
extern SimpleVector<string> cluster_list;
// The hosts of -h and their count.
extern char** Host_List;
extern int Host_List_len;

// 1 until a selection (-u, -h, -R, -c or a job list) narrows the query.
extern int query_all_jobs;
// 1 when the job-queue daemons are asked (-x).
extern int schedd_query;
// 1 when this cluster is the main cluster of a scale-across set.
extern int query_main;
// The name of this cluster's multicluster record, when there is one.
extern string local_cluster_name;
extern string cluster_name;
// The cluster loop's state.
extern int keep_looping;
extern int first_trip;

// The usage line; a status other than 0 then ends the command with status 1.
void usage(int status);
// The usage line and the help of every option; ends the command with status 0.
[[noreturn]] void extended_usage();

#endif
