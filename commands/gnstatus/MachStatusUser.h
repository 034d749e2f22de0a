#ifndef GANTREL_COMMANDS_GNSTATUS_MACHSTATUSUSER_H
#define GANTREL_COMMANDS_GNSTATUS_MACHSTATUSUSER_H

// gnstatus -f and -r: the categories the user chose, in the order given (chosen holds count
// category bits), as columns under a header (-f) or as raw values separated by "!" (-r).

struct MACH_STATUS_SHORT;

// 1 the header line, 4 the row's line, 8 widens the Name and ClusterName columns to the row's
// values (nothing printed); other types do nothing.
void DisplayUser_F_Format(int type, int* chosen, int count, MACH_STATUS_SHORT* row);
// The row's values, each followed by "!" but the last, unclamped; nothing for a null row.
void DisplayUser_R_Format(int* chosen, int count, MACH_STATUS_SHORT* row);

#endif
