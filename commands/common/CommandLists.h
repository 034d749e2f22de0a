#ifndef GANTREL_COMMANDS_COMMANDLISTS_H
#define GANTREL_COMMANDS_COMMANDLISTS_H

// The lists a command takes from its command line, and the routines on string lists.
//
// The routines work on the words the option parser hands over: a cursor into a NULL-terminated
// array of C texts, which a routine moves past the words it takes. A string list is a malloc'd
// NULL-terminated array of malloc'd texts (free it with free_strings); the caller owns it. Lists
// taken from the command line start with 128 entries and a terminator and grow by 32 whenever
// they are full, the new entries cleared at once, so that the array always ends with NULL.
// Identifier arrays (PROC_ID, freed with free_proc_ids) grow the same way and end with a
// record whose job number is 0.
//
// The list routines report exhausted memory (2512-010) and fail without ending the command;
// add_string_to_list, create_new_list and copy_list end it through OutOfMemory.

#include "api/ProcId.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class GnCluster;

// The words from the cursor up to the end or up to the first word that begins with "-"; the
// cursor is left on that word. Null for a null first word; an empty list (count 0) when the
// first word begins with "-", the cursor then not moved. Null after 2512-010.
char** GetStrings2(char*** cursor, int* count);
char** GetStrings(char*** cursor);
// The same for host names, each put through adjustHostName (GetHosts: only when adjust is 1).
char** GetHosts2(char*** cursor, int* count);
char** GetHosts(char*** cursor, int adjust);

// Job and step identifiers ([host.]job[.step]) into a new array in *ids. GetProcs2 cuts each
// word at its first "@" (writing a terminator there) and stops before the first word that
// begins with "-"; GetProcs takes every remaining word as it is. 1 on success; a word that is no
// identifier prints 2512-232 with the word and gives 0 with *ids null and the cursor on that
// word; 0 with *ids null after 2512-010.
int GetProcs2(char*** cursor, PROC_ID** ids, int* count);
int GetProcs(char*** cursor, PROC_ID** ids);

// The identifiers as texts: "host.job.step" into the step list, "host.job" (step -1) into the
// job list. Records with a negative job number, without a host, with a host longer than 255
// characters or with a step number below -1 are left out. 1; 0 with both lists null and the
// counts 0 for a null or empty array or after 2512-010.
int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* step_count, int* job_count);
int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids);

// Adds the cluster names of a -X list (up to the first word that begins with "-", each word
// without the blanks around it) to names, each once, in the order met. "any" ends the command
// with status 1; "all" stands for the local cluster's own multi-cluster entry and its peers that
// have both inbound and outbound job-queue machines (nothing without a multi-cluster setting).
void GetClusters(char*** cursor, GnCluster* local, SimpleVector<string>& names);

// The entries before the terminating null; 0 for a null array.
int size_of_list(void** list);
template <class T>
int size_of_list(T** list) {
    int n = 0;
    while (list && list[n]) ++n;
    return n;
}
// Appends a copy of text unless text or *list is null or an equal text is in the list.
void add_string_to_list(char*** list, const char* text);
// {copy of text, NULL}; null for a null text.
char** create_new_list(const char* text);
// A copy of the list and its texts; null for a null or empty list.
char** copy_list(char** list);

#endif
