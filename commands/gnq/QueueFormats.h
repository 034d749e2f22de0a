#ifndef GANTREL_COMMANDS_GNQ_QUEUEFORMATS_H
#define GANTREL_COMMANDS_GNQ_QUEUEFORMATS_H

// The texts of the long listing that join several parts of a step: its network usages, its
// adapter requirements, a list of CPU usages and a task instance.

#include "util/string.h"

class Step;
struct _gnq_adapter_req;
struct _gnq_task_cpu;
struct _gnq_task_inst;

// out becomes one line per network usage of the step, each ending in "),\n", every line after
// the first indented by 21 blanks: "<id>(<instances>,<protocol>,<US|IP>,<windows>,<blocks>),".
// An identifier of all ones prints as -1. Empty for a null step or one without usages.
string& FormatNetworkUsage(Step* step, string& out);

// The requirements' texts joined by ","; a text past 1018 characters is cut to its first 1019
// and ends in "...)". The result is a buffer of its own that the next call overwrites; empty
// for a null list or a count below 1.
char* FormatAdapterReqList(_gnq_adapter_req** list, int count);

// Appends "," and the text of each of the count CPU usages to out.
string& FormatCpuList(_gnq_task_cpu** cpus, int count, string& out);

// "<host>:<task id>:" and the instance's CPU list; the host is the machine's short name (one
// of 49 characters or more cut to 47 and "-"), "null" without a machine. A text of its own that
// the next call overwrites; empty for a null instance.
char* FormatTaskInstance(_gnq_task_inst* instance);

#endif
