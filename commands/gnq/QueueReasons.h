#ifndef GANTREL_COMMANDS_GNQ_QUEUEREASONS_H
#define GANTREL_COMMANDS_GNQ_QUEUEREASONS_H

// The central manager's reasons for keeping a step idle or not queuing it, as one message.

class Step;

// The message of the first reason bit of the step's flag word that its state reads (Not Queued:
// the job-queue daemon down, a dependency, a data-staging dependency, the queued-step limits of
// the user, group, user in class and user or group; Idle: the running-job and total-task limits
// of the scheduling machine, class, user and group), with the owner, group and class filled in.
// "\n" for a null step, another state or no reason. A new heap text (malloc'd) the caller frees.
char* GetNegotiatorMessage(Step* step);

#endif
