/*
 * Takes in a recurring reservation's next job by logging the sender and leaving the whole exchange
 * to the inherited receive_steps, called for recurring jobs.
 */
#include "cm/protocol/RecurringJobArrivedCommand.h"

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/Machine.h"

void RecurringJobArrivedCommand::set_thread_control() { Thread::loseControl(); }

void RecurringJobArrivedCommand::do_command() {
    const char* from = machine ? machine->name().c_str() : "";
    dprintfx(D_COMMAND, "@@@ RecurringJobArrived machine %s\n", from);
    dprintfx(D_FULLDEBUG, "Got RecurringJobArrivedInboundTransaction command from %s\n", from);
    receive_steps(true);
}
