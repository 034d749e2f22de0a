#ifndef GANTREL_COMMANDS_GNQ_COLUMNTABLE_H
#define GANTREL_COMMANDS_GNQ_COLUMNTABLE_H

// The columns of every gnq listing in one table, and the category words of -f and -r.
//
// Blocks of dispRecs: 0 to 6 the standard listing, 7 to 11 the preemption listing (-p), 12 to 19
// the extended listing (-x), 20 to 27 the torus listing (-b), 28 to 59 one column per category of
// -f and -r. The category of code 2^b owns record 28 + b; code 0x80 names no category, so record
// 35 is never filled. Each listing has its own records: widening one leaves the others as they
// are. Every record's text is in catalogue set 14.

#include "commands/common/DisplayRecord.h"

constexpr int kDispRecs = 60;
constexpr int kFirstCategoryRec = 28;
constexpr int kCategories = 31;

extern DISPLAY_RECORD dispRecs[kDispRecs];

// The category names as typed after "%" (compared exactly), null-terminated, and their codes.
extern const char* const user_format_names[kCategories + 1];
extern const int user_format_codes[kCategories];

// Fills every record of the table but 35 with its header, message and width; run before each
// cluster pass, so that widths widened in one pass start afresh in the next.
void init_default_disp_recs();

// The record of a category code (one bit); null for a code that names no category.
DISPLAY_RECORD* category_disp_rec(int code);

// Looks the name up among the categories: *code receives its code, or -1 when there is none.
// 0 for a new category, -1 for an unknown one, -2 when its code is among the first chosen_count
// entries of chosen. The check GetUserFormatList calls for gnq.
int CheckUserFormat(char* name, int* chosen, int chosen_count, int* code);

#endif
