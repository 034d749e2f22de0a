#ifndef GANTREL_COMMANDS_GNSTATUS_MACHSTATUSRESOURCES_H
#define GANTREL_COMMANDS_GNSTATUS_MACHSTATUSRESOURCES_H

// gnstatus -R: each machine's consumable resources with their available and total amounts and
// the footnotes on the marks; gnstatus -M: each machine's multi-chip modules. A machine whose
// execution daemon is down is marked "#" after its name.

#include "util/string.h"

struct MACH_STATUS_SHORT;

// The machine's name as these listings show it: at most 30 characters without -W (a longer
// name cut, with "-"), "#" after the name of a machine whose execution daemon is down; with -W
// the whole name, of which the -R listing (for_resources) keeps at most 128 characters (127
// before the "#").
string ComposedMachineName(const MACH_STATUS_SHORT* row, bool for_resources);

// 1 the header line, 2 the separator line, 4 the row's line (a machine that is down sets
// some_startd_is_down), 8 widens the Machine column to the row's name (nothing printed).
void DisplayMachineResourceFormat(int type, MACH_STATUS_SHORT* row);
// The footnotes of the marks that occurred, after one empty line; nothing when none did.
void DisplayResourceFootnotes();
// Null: the two header lines; else the row's name and its modules.
void DisplayMCMFormat(MACH_STATUS_SHORT* row);

#endif
