#ifndef GANTREL_COMMANDS_GNSTATUS_STATUSCOLUMNS_H
#define GANTREL_COMMANDS_GNSTATUS_STATUSCOLUMNS_H

// The column table of gnstatus's listings and the small routines its views share: widening
// after the rows are known, the short forms of daemon states, the load-average format, clamps,
// the row order and tests on a machine's adapters; with the command's process-wide state.
//
// The widening flags are only ever set: once one listing needed a wider column, every later
// listing of the run (every later -X cluster) keeps it.

#include <cstdint>

#include "commands/common/DisplayRecord.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class GnMachine;
class Machine;
struct MACH_STATUS_SHORT;

// ----- process-wide state of the command
extern const char* MyName;              // "gnstatus"
extern int Cmd_Debug;                   // -D: the debug-only messages
extern int W_option;                    // -W: widen columns, never cut machine names
extern string CentralManager;           // entry 0 of the cluster's central-manager list
extern char* activeCM;                  // the central manager that serves
extern int negotiatorIntervalDisabled;  // the queried cluster's negotiator interval <= 0
extern int cluster_is_remote;           // a cluster named by -X is being processed
extern Machine* MyMachine;              // this machine's record, with a reference; null without one
extern SimpleVector<string>* schedule_by_resources_list;
extern int schedule_by_resources_flag1;  // a resource shown with "*"
extern int resources_from_startd;        // a resource shown with "+"
extern int resource_generated;           // a resource shown with "<"
extern int some_startd_is_down;          // a machine shown with "#"

// ----- the column table: slots 0..38 in use
constexpr int kDispRecs = 40;
extern DISPLAY_RECORD dispRecs[kDispRecs];
extern int ShortFormat_wide;
extern int F_FORMAT_virt_mem_64;
extern int F_FORMAT_real_mem_64;
extern int F_FORMAT_exe_disk_64;
extern int F_FORMAT_load_avg_large;
extern int F_resource_larger;

// The refusal of a query (2512-716), and the failure to receive its answer from the central
// manager on `host` (2512-301).
void notAuthorized();
void notReceived(const char* host);

// Every slot to its default, the wide values where a flag is set; undoes earlier widening.
void init_default_disp_recs();
// Sets ShortFormat_wide when a row has more than 9999 jobs in queue, or 1000 or more active
// jobs or running tasks. Nothing for no rows.
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** rows, int count);
// Sets the 64-bit flags for a free swap, memory or free disk of 2^31 or more, and the
// load-average flag for a load above 999.99 or below -999.99.
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** rows, int count);

// The load-average format for x: "%.2f" below 99.99, "%.1f" below 999.9, else "%.0f".
const char* p_ndec(double x);
// -1 for a negative value, else the smaller of value and cap.
int64_t z_imax64(int64_t value, int64_t cap);
// The short form of a daemon state (any case); "(???)" for null or an unknown state.
const char* ShortenState(const char* state);

// qsort comparators: rows by architecture, operating system and name (a key missing on either
// side is passed over); records whose first member is a C text, by that text (0 with a null).
int Name_Comp(const void* a, const void* b);
int Comp_CLUSTER_RES(const void* a, const void* b);
// Texts compared without case.
int CmpNoCase(const string& a, const string& b);

// The texts joined into a new C text (null for a null list): each further text after a newline
// and 22 blanks when one_per_line, else directly; at most 8190 characters, the join ending
// before the first text that would pass them.
char* VectorStringToChar3(SimpleVector<string>* list, int one_per_line);

// 1 when one of the machine's adapters is an InfiniBand switch adapter (type 144 or 145).
int isMachineHasIBswitchAdapters(GnMachine* machine);
// 1 when one of the machine's adapters is an aggregate adapter (type 95); 0 for null.
int MachineHasAggregateAdapter(GnMachine* machine);

#endif
