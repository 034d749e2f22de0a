/*
 * Prints the consumable-resource listing, its footnotes and the module listing from rows filled
 * beforehand. DisplayMachineResourceFormat works on two entries of the shared dispRecs table, one
 * for each column, so a width set by a type 8 call carries over to the header, separator and row
 * calls that follow. Printing a row can raise some_startd_is_down, while the other footnote flags
 * are raised as ConsumableResourcesText builds the texts, so DisplayResourceFootnotes belongs
 * after the last row.
 */
#include "commands/gnstatus/MachStatusResources.h"

#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/StatusColumns.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

constexpr int kMachineSlot = 15;
constexpr int kResourceSlot = 16;

const char* text(const char* s) { return s ? s : ""; }

void printLine(const string& line) { dprintfx(0x83, 15, 6, "%1$s\n", line.c_str()); }

}  // namespace

string ComposedMachineName(const MACH_STATUS_SHORT* row, bool for_resources) {
    const string name(text(row->name));
    // Without -W both branches end at 30 characters: an up machine's 31-character name becomes 29
    // characters plus "-", and a down machine's 30-character name becomes 28 plus "-#".
    if (row->startd_avail) {
        if (W_option) return for_resources && name.length() > 128 ? name.substr(0, 128) : name;
        return name.length() <= 30 ? name : name.substr(0, 29) + "-";
    }
    if (W_option || name.length() <= 29)
        return (for_resources && name.length() > 127 ? name.substr(0, 127) : name) + "#";
    return name.substr(0, 28) + "-#";
}

void DisplayMachineResourceFormat(int type, MACH_STATUS_SHORT* row) {
    DISPLAY_RECORD* machine = &dispRecs[kMachineSlot];
    DISPLAY_RECORD* resources = &dispRecs[kResourceSlot];
    string line, cell;
    switch (type) {
    case 1:
        for (DISPLAY_RECORD* rec : {machine, resources}) {
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            // Sizing to the translated header comes before printing it, as the message catalog may
            // supply a text of another length than the default.
            resize_disp_rec(rec, header);
            print_with_width(cell, rec, header, 0);
            if (rec == resources) line += " ";
            line += cell;
        }
        break;
    case 2: {
        const char* dash = Printer::catgets(15, 212, "-");
        print_separator(cell, machine, dash);
        line = cell + " ";
        print_separator(cell, resources, dash);
        line += cell;
        break;
    }
    case 4:
        if (!row) return;
        if (!row->startd_avail) some_startd_is_down = 1;
        print_with_width(cell, machine, ComposedMachineName(row, true).c_str(), 0);
        line = cell + " ";
        print_with_width(cell, resources, text(row->resources), 0);
        line += cell;
        break;
    case 8:
        // Measures the composed name, not the raw one, so that the cut and the "#" count as type 4
        // will print them.
        if (row) resize_disp_rec(machine, ComposedMachineName(row, true).c_str());
        return;
    // Leaves before printLine, so an unknown type does not produce an empty line.
    default: return;
    }
    printLine(line);
}

void DisplayResourceFootnotes() {
    const struct {
        const int* flag;
        int number;
        const char* text;
    } kNotes[] = {
        {&schedule_by_resources_flag1, 110,
         "Resources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n"},
        {&resources_from_startd, 113,
         "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"},
        {&resource_generated, 153, "Resources with \"<\" appended to their names were created automatically.\n"},
        {&some_startd_is_down, 111,
         "Gantr_startd daemons of machines with \"#\" appended to their names are down.\n"},
    };
    bool first = true;
    for (const auto& n : kNotes) {
        if (!*n.flag) continue;
        if (first) NewLine();
        first = false;
        dprintfx(0x83, 15, n.number, n.text);
    }
}

void DisplayMCMFormat(MACH_STATUS_SHORT* row) {
    if (!row) {
        dprintfx(3, "Machine               MCM details \n");
        dprintfx(3, "--------------------- -------------------------------------------------\n");
        return;
    }
    dprintfx(3, "%s\n", ComposedMachineName(row, false).c_str());
    dprintfx(3, "%s\n", text(row->mcm));
}
