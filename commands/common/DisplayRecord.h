#ifndef GANTREL_COMMANDS_DISPLAYRECORD_H
#define GANTREL_COMMANDS_DISPLAYRECORD_H

// The columns of the one-line-per-object listings. Each column is a DISPLAY_RECORD: its header
// (also the default text of its catalogue message) and a signed width:
//     W > 0   values are padded with blanks to W characters and cut at W
//     W < 0   values are padded to -W characters and never cut
//     0       values are printed as they are
// Widths count bytes. A record with no header and all else 0 is a slot no column uses. Each
// command keeps its own table of records; widening one changes it for the rest of the run.

#include "util/string.h"

struct DISPLAY_RECORD {
    const char* header;
    int msg_set;
    int msg_number;
    int width;
};

void set_disp_rec(DISPLAY_RECORD* rec, const char* header, int msg_set, int msg_number, int width);

// Widens the record to at least |n| columns keeping the sign of its width (0 counts as
// positive); never narrows it. Returns the new width.
int resize_disp_rec(DISPLAY_RECORD* rec, int n);
// The same for the length of text (0 for a null text).
int resize_disp_rec(DISPLAY_RECORD* rec, const char* text);

// Makes out (replacing what it held) the value formatted for the column: left-justified, or
// right-justified when right is non-zero. A null value counts as an empty one.
void print_with_width(string& out, DISPLAY_RECORD* rec, const char* value, int right);

// Makes out the piece repeated |width| times (once for a width of -1, 0 or 1).
void print_separator(string& out, DISPLAY_RECORD* rec, const char* piece);

// Prints an empty listing line.
void NewLine();

#endif
