#ifndef GANTREL_JOB_CONSUMABLES_H
#define GANTREL_JOB_CONSUMABLES_H

// Consumable resources as the job command file and the configuration write them, and a
// step's totals of them.
//
// Resource statements are entries "name(amount)", blanks between them optional. A name starts with a letter,
// then letters, digits and '_'. An amount is a non-negative decimal integer. The memory
// resources ("ConsumableMemory", "ConsumableVirtualMemory", "ConsumableLargePageMemory", any
// case) are counted in bytes: a bare number is megabytes, and the number may carry a unit
// word, any case, with or without a blank before it: b, kb, mb, gb, tb, pb, eb (powers of
// 1024). Every other resource takes a bare count.

#include <cstdint>

#include "util/Vector.h"
#include "util/string.h"

class Step;

// Whether the name is one of the three memory resources (compared without case).
bool isMemoryResource(const char* name);

// The bytes of one unit word of a memory amount (b, kb, mb, gb, tb, pb, eb, any case: powers
// of 1024), or 0 for a word that is no unit.
uint64_t byteUnitSize(const char* word);

// Results and marks of ParseConsumableResourceNameCount.
enum : int { CONSUMABLE_PARSE_OK = 0, CONSUMABLE_PARSE_SYNTAX = 1, CONSUMABLE_PARSE_MEMORY = 2 };
enum : int { CONSUMABLE_NAME_INVALID = 0x1, CONSUMABLE_NAME_REPEATED = 0x2 };
enum : int { CONSUMABLE_AMOUNT_INVALID = 0x1, CONSUMABLE_AMOUNT_TOO_LARGE = 0x2 };

// Parses a resource statement into parallel arrays, one entry per "name(amount)" in text order
// (the arrays are emptied first):
//   unitsOnMemory      1: memory amounts may carry a unit word; 0: a unit word makes the amount
//                      not valid
//   count              the number of entries
//   names, amounts     each entry's name as written and its amount (bytes for memory)
//   nameMarks          0x1 not a valid name; 0x2 the name (compared without case) appeared in
//                      an earlier entry. Both entries are kept.
//   amountMarks        0x1 not a valid amount (not a non-negative integer, a unit on a
//                      resource that is not memory, or an unknown unit; the amount is 0);
//                      0x2 above INT64_MAX (the amount is INT64_MAX)
//   result             0 parsed; 1 the text is not of the form "name(amount) ..." (the
//                      arrays hold the entries before the fault); 2 out of memory
//   bareBytes          1: a bare memory number is bytes; 0: megabytes
// Returns the result.
int ParseConsumableResourceNameCount(const string& text, int unitsOnMemory, int& count, Vector<string>& names,
                                     Vector<int64_t>& amounts, Vector<int>& nameMarks, Vector<int>& amountMarks,
                                     int& result, int bareBytes);

// The step's total of the consumable `name` (compared without case): over its nodes, each
// task's requirement times the task's instances in the step (its instance count, or its
// instances per node instance times the node's instances when that count is 0), plus the
// node's own requirement times the node's instances (the count of its assigned machines when
// it has some, else its minimum instances). Memory is in bytes, as requirements hold it.
// Sums past INT64_MAX stay at INT64_MAX; a null step or name gives 0.
int64_t accountingTotalConsumableUsed(Step* step, const char* name);

#endif
