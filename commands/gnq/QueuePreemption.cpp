/*
 * Prints the preemption listing in separate calls chosen by mode: headers, separators, then one
 * row per recorded event of a step. The rows come from the history text stored in the step record,
 * cut at newlines into events and at "#" into fields. The calls share the column records in
 * dispRecs and the header call resizes them, so it has to come first for separators and rows to
 * use the same widths.
 */
#include "commands/gnq/QueuePreemption.h"

#include <string>

#include "commands/common/DisplayRecord.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueRecords.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/string.h"

namespace {

// The five columns of the listing in the column table.
constexpr int kFirstColumn = 7;
constexpr int kColumns = 5;

// The text goes in as an argument, not as the format, so a "%" in a history line prints as it is.
void print_line(const char* line) { dprintfx(0x83, 15, 6, "%1$s\n", line); }

}  // namespace

void DisplayStepPmpt(int mode, _gnq_step* step, int /*kind*/) {
    DISPLAY_RECORD* rec = &dispRecs[kFirstColumn];
    string line, cell;
    if (mode == 1) {
        for (int c = 0; c < kColumns; ++c) {
            const char* header = Printer::catgets(rec[c].msg_set, rec[c].msg_number, rec[c].header);
            resize_disp_rec(&rec[c], header);
            print_with_width(cell, &rec[c], header, 0);
            if (c > 0) line += " ";
            line += cell;
        }
        print_line(line.c_str());
        return;
    }
    if (mode == 2) {
        const char* piece = Printer::catgets(14, 772, "-");
        for (int c = 0; c < kColumns; ++c) {
            print_separator(cell, &rec[c], piece);
            if (c > 0) line += " ";
            line += cell;
        }
        print_line(line.c_str());
        return;
    }
    if (mode != 4 || step == nullptr || step->job == nullptr) return;
    const std::string& history = step->preempt_log.str();
    size_t at = 0;
    while (at < history.size()) {
        size_t end = history.find('\n', at);
        if (end == std::string::npos) end = history.size();
        const std::string event = history.substr(at, end - at);
        // On the last line end equals the size, so at moves past it and the loop stops.
        at = end + 1;
        if (event.empty()) continue;
        // Every line fills its own five fields: one with fewer leaves the rest empty rather
        // than showing the previous event's time or preemptor as its own.
        std::string fields[kColumns];
        size_t from = 0;
        // "a#b##d" gives "a", "b", "", "d" and an empty fifth field; from becomes npos after "d"
        // and ends the loop early.
        for (int f = 0; f < kColumns && from != std::string::npos; ++f) {
            const size_t hash = event.find('#', from);
            fields[f] = event.substr(from, hash == std::string::npos ? std::string::npos : hash - from);
            from = hash == std::string::npos ? std::string::npos : hash + 1;
        }
        line = string();
        for (int c = 0; c < kColumns; ++c) {
            print_with_width(cell, &rec[c], fields[c].c_str(), 0);
            if (c > 0) line += " ";
            line += cell;
        }
        print_line(line.c_str());
    }
    print_line("");
}
