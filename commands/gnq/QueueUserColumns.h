#ifndef GANTREL_COMMANDS_GNQ_QUEUEUSERCOLUMNS_H
#define GANTREL_COMMANDS_GNQ_QUEUEUSERCOLUMNS_H

// The listings of the categories a user chose: -f as padded columns under a header, -r as raw
// values for scripts. chosen holds chosen_count category codes in column order.

struct _gnq_step;

// mode 1 the header, 2 the separator, 4 the row of step, 8 widens the columns to fit step's
// values (with -W). Texts are cut to their columns, numbers clamped, times without the year.
void Display_F_Format(int mode, _gnq_step* step, int* chosen, int chosen_count);

// One line of the step's values separated by "!", unpadded and uncut: times with the year,
// numbers as they are, the full identifier and machine name. Nothing for a step without its job
// record.
void Display_R_Format(_gnq_step* step, int* chosen, int chosen_count);

#endif
