#ifndef GANTREL_COMMANDS_GNCLASS_CLASSLISTING_H
#define GANTREL_COMMANDS_GNCLASS_CLASSLISTING_H

// gnclass's standard listing: one row per class with its name, job and process CPU limits,
// free and maximum slots and description, under two header lines and a separator. The rows of
// one cluster are all held until the table is printed, because -W must see every row first.

#include <cstdint>

#include "commands/common/DisplayRecord.h"
#include "util/SimpleVector.h"
#include "util/string.h"

// The command-wide state the options set.
extern const char* MyName;       // "gnclass"
extern char** Selected_Classes;  // -c or the bare words; null: every class
extern int Verbose;              // -l
extern int W_option;             // -W: widen the columns, cut nothing
extern int Cmd_Debug;            // -D

// One row, built during the walk and freed once printed; it owns both texts.
struct CLASS_STD_RECORD {
    char* name;
    int64_t job_cpu_limit;
    int64_t proc_cpu_limit;
    int free_slots;
    int maximum_slots;
    char* description;  // the class comment as received, quotes and all
};

// The 12 columns: 0 to 5 the first header line, the separator and the rows, 6 to 11 the second
// header line.
extern DISPLAY_RECORD dispRecs[12];
void init_default_disp_recs();

// Mode 8 widens the Name, Free, Max and Description columns to this row's texts and returns an
// empty string; any other mode returns the row.
string FormatClassShortRecord(int mode, const char* name, int64_t job_cpu_limit, int64_t proc_cpu_limit, int free_slots,
                              int maximum_slots, const char* description);

// The text without its enclosing double quotes (an empty text for null). The result lives in
// one buffer that the next call reuses.
const char* RemoveQuotes(const char* text);

// A new row that takes over both texts.
CLASS_STD_RECORD* NewClassStdRecord(char* name, int64_t job_cpu_limit, int64_t proc_cpu_limit, int free_slots,
                                    int maximum_slots, char* description);
// The header lines, the separator and the rows; the rows are freed and the vector emptied.
void DisplayClassStdListing(SimpleVector<CLASS_STD_RECORD*>& rows);

#endif
