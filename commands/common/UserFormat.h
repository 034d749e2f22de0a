#ifndef GANTREL_COMMANDS_USERFORMAT_H
#define GANTREL_COMMANDS_USERFORMAT_H

// The category words of -f and -r ("%" and a category name). The words are read here; what a
// name means belongs to the command's own category table, which the command hands over as its
// CheckUserFormat before it reads a list.

// The command's check of one category name: *code receives its code (-1 for an unknown name);
// 0 when it is new, -1 when unknown, -2 when its code is already among the first chosen_count
// entries of chosen.
using CheckUserFormatFn = int (*)(char* name, int* chosen, int chosen_count, int* code);
void setCheckUserFormat(CheckUserFormatFn check);

// Entries of the caller's chosen array: one per category (at most 31 distinct) and a spare.
constexpr int kUserFormatSlots = 32;

// Reads the words from the cursor while they begin with "%", checks each and stores its code
// (refused ones too) at the next entry of chosen (of kUserFormatSlots entries; later words are
// read and checked but not stored); *chosen_count receives the number stored. An unknown
// category prints 2512-296, a repeated one 2512-293, each word its own message. 0 when every
// word was accepted; -1 when one was refused or there was no first word (count 0). Without a
// check set every category is unknown.
int GetUserFormatList(char*** cursor, int* chosen, int* chosen_count);

#endif
