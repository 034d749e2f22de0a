/*
 * Ends the empty record; the result becomes status, 0 without a stream.
 */
#include "master/DrainCommand.h"

#include "stream/GnStream.h"

void DrainCommand::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
