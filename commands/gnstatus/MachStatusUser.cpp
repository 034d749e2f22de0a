/*
 * Turns a list of category bits into one output line per call, as padded columns (-f) or as values
 * joined by "!" (-r). Both routes drop the bits slotOf does not know and take each cell's text
 * from value(), whose raw argument chooses between the shortened and capped form and the plain
 * one. The -f route also depends on the widths kept in the shared dispRecs, which outlive a call.
 * For aligned output a caller therefore passes type 8 for the rows first, then type 1 once, then
 * type 4 for each row.
 */
#include "commands/gnstatus/MachStatusUser.h"

#include <climits>
#include <cstdint>

#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/StatusColumns.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

// The column slot of a category bit; -1 for a bit that names none.
int slotOf(int bit) {
    // The slots run on from 20 without a gap but the bits skip 0x1000, so a slot cannot be
    // computed from the bit's position: 0x800 gives 31 and 0x2000 gives 32. A new category needs
    // an entry here as well as a case in value().
    static const struct {
        int bit;
        int slot;
    } kSlots[] = {
        {0x1, 20},     {0x2, 21},     {0x4, 22},      {0x8, 23},      {0x10, 24},    {0x20, 25},    {0x40, 26},
        {0x80, 27},    {0x100, 28},   {0x200, 29},    {0x400, 30},    {0x800, 31},   {0x2000, 32},  {0x4000, 33},
        {0x8000, 34},  {0x10000, 35}, {0x20000, 36},  {0x40000, 37},  {0x80000, 38},
    };
    for (const auto& s : kSlots)
        if (s.bit == bit) return s.slot;
    return -1;
}

const char* text(const char* s) { return s ? s : ""; }

string number(const char* format, long long v) {
    string out;
    dprintfToBuf(out, 3, format, v);
    return out;
}
string number(int v) {
    string out;
    dprintfToBuf(out, 3, "%d", v);
    return out;
}

string load(double v, bool exponent) {
    string out;
    // With exponent set, 1234.5 becomes "1.23e+03"; without it, "1234.50". A load of exactly
    // 999.99 keeps the fixed form either way.
    dprintfToBuf(out, 3, exponent && v > 999.99 ? "%.2e" : "%.2f", v);
    return out;
}

// A memory or disk amount of -f: the full 64-bit value when the column is wide, else capped at
// 2^31-1; a negative value as -1.
string amount(int64_t v, int wide) {
    if (wide) return number("%lld", static_cast<long long>(z_imax64(v, INT64_MAX)));
    // The comparisons are made in 64 bits before the cast, so 3000000000 becomes 2147483647
    // instead of wrapping, and -5 becomes -1.
    return number(v < 0 ? -1 : (v > INT_MAX ? INT_MAX : static_cast<int>(v)));
}

// The -f (raw 0) or -r (raw 1) value of a category.
string value(int bit, const MACH_STATUS_SHORT* r, bool raw) {
    switch (bit) {
    case 0x1: return text(r->name);
    case 0x2: return number(r->schedd_avail);
    case 0x4: return number(r->startd_avail);
    case 0x8: return raw ? text(r->schedd_state) : ShortenState(r->schedd_state);
    case 0x10: return raw ? text(r->startd_state) : ShortenState(r->startd_state);
    case 0x20: return number(raw ? r->jobs_in_queue : p_imax(r->jobs_in_queue, 999999));
    case 0x40: return number(raw ? r->active_jobs : p_imax(r->active_jobs, 999999));
    case 0x80: return number(raw ? r->running_tasks : p_imax(r->running_tasks, 999999));
    // The raw form allows the exponent whatever F_FORMAT_load_avg_large says, so a large load is
    // still rounded here, unlike the raw counters.
    case 0x100: return load(r->load_avg, raw || F_FORMAT_load_avg_large);
    case 0x200: return number(raw ? r->keyboard_idle : p_imax(r->keyboard_idle, 9999));
    case 0x400: return text(r->opsys);
    case 0x800: return text(r->arch);
    case 0x2000: return raw ? number("%lld", r->free_swap) : amount(r->free_swap, F_FORMAT_virt_mem_64);
    case 0x4000: return raw ? number("%lld", r->real_memory) : amount(r->real_memory, F_FORMAT_real_mem_64);
    case 0x8000: return raw ? number("%lld", r->free_disk) : amount(r->free_disk, F_FORMAT_exe_disk_64);
    case 0x10000: return number(raw ? r->max_tasks : z_imax(r->max_tasks, 9999));
    case 0x20000: return number(raw ? r->cpus : z_imax(r->cpus, 9999));
    case 0x40000: return number(r->custom_metric);
    case 0x80000: return text(r->cluster_name);
    default: return string();
    }
}

}  // namespace

void DisplayUser_F_Format(int type, int* chosen, int count, MACH_STATUS_SHORT* row) {
    if (type == 8) {
        if (!row) return;
        // Slots 20 and 38 are those of bits 0x1 and 0x80000 in slotOf, and must change together
        // with that table.
        resize_disp_rec(&dispRecs[20], text(row->name));
        resize_disp_rec(&dispRecs[38], text(row->cluster_name));
        return;
    }
    if (type != 1 && !(type == 4 && row)) return;
    string line, cell;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const int slot = slotOf(chosen[i]);
        // Skipping before the separator is added keeps an unknown bit from leaving a double blank
        // in the line.
        if (slot < 0) continue;
        DISPLAY_RECORD* rec = &dispRecs[slot];
        if (type == 1) {
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            // The record is widened before the header is printed and keeps that width, so rows
            // printed afterwards line up under it.
            resize_disp_rec(rec, header);
            print_with_width(cell, rec, header, 0);
        } else {
            print_with_width(cell, rec, value(chosen[i], row, false).c_str(), 0);
        }
        if (!first) line += " ";
        first = false;
        line += cell;
    }
    dprintfx(0x83, 15, 6, "%1$s\n", line.c_str());
}

void DisplayUser_R_Format(int* chosen, int count, MACH_STATUS_SHORT* row) {
    if (!row) return;
    string line;
    for (int i = 0; i < count; ++i) {
        if (slotOf(chosen[i]) < 0) continue;
        line += value(chosen[i], row, true);
        line += "!";
    }
    // Just one "!" is removed, so an empty last value keeps its place: "n1" followed by an empty
    // value builds "n1!!" and prints "n1!".
    if (line.endsWith("!")) line = line.substr(0, line.length() - 1);
    dprintfx(0x83, 15, 6, "%1$s\n", line.c_str());
}
