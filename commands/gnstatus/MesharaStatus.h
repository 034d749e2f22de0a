#ifndef GANTREL_COMMANDS_GNSTATUS_MESHARASTATUS_H
#define GANTREL_COMMANDS_GNSTATUS_MESHARASTATUS_H

// The torus views of gnstatus, all from one torus machine query to the central manager:
//   -b     one summary row (columns 10 to 14 of dispRecs), or with -l the machine's totals, the
//          picture of its base partitions plane by plane, its switches (only while the wiring
//          category is on) and its wires;
//   -B     the named base partitions, or all of them;
//   -P     the named partitions, or all of them.
// A base partition, node card, I/O node, switch connection or wire "has a partition" when its
// partition id is not empty and its partition state is not 0 (free). Enumerated values are
// shown with their texts.
//
// The switch lists of -b -l and -P show while the output printer has the wiring category
// (D_WIRING), and the wire ids of -P while it has D_ERROR or the torus category (D_TORUS):
// gnstatus takes further categories for it from GANTREL_COMMAND_DEBUG (debug flag names, as
// the daemons' *_DEBUG keywords take them).

#include "util/string.h"
#include "util/Vector.h"

class GnQueryMeshara;
class MhMachine;
class MhWire;

// Asks the central manager with the flags (1 for -b, 0x4000 for -B, 0x8000 for -P) and the -B or
// -P names (null for -b), and shows its machine: the -B or -P listing, else the long listing
// when long_format is 1, else the summary. No machine (or one the central manager has no
// status of): "There is currently no machine status to report."; a refusal: 2512-716; any
// other failure to receive it, a picture that does not decode among them: 2512-301; both with
// return code 1 and the library's message.
void ProcessMesharaResourceInfo(GnQueryMeshara* query, char** names, int flags, int long_format);

// -b: the header of columns 10 to 14 and the machine's row.
void DisplayMesharaShortFormat(MhMachine* machine);
// -b -l: the totals, the picture, the switches (wiring category) and the wires in wireCompare
// order. A grid cell without a base partition is blank.
void DisplayMesharaLongFormat(MhMachine* machine);
// -B: every base partition of the machine, in list order. The names are not used.
void DisplayMesharaBasePartitions(MhMachine* machine, char** names);
// -P: every partition of the machine, in list order.
void DisplayMesharaPartitions(MhMachine* machine);
// The label, a blank and the items separated by blanks, on as many lines as keep each within
// 4096 columns (an item too wide for an empty line stands there alone); continuation lines
// start under the first item.
void FormatMhList(Vector<string>& items, string& label);

// The wire order: by partition id, greater first (so wires without a partition come last),
// then by wire id, smaller first.
int compareWires(MhWire* const* a, MhWire* const* b);
template <class T>
int wireCompare(T const* a, T const* b) {
    return compareWires(a, b);
}

#endif
