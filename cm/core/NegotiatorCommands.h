#ifndef GANTREL_CM_NEGOTIATORCOMMANDS_H
#define GANTREL_CM_NEGOTIATORCOMMANDS_H

// The central manager's inbound command table. It names the transaction class of every request
// the central manager serves, the daemons' (cm/protocol) and the users' and administrators'
// (cm/service), so it sits with the process object, which enters it at start-up.

class CommandTable;

// Enters every command the central manager serves into the table: for each id its name and
// the driver of its transaction class. An id that is not entered reaches no driver.
void registerNegotiatorCommands(CommandTable& table);

#endif
