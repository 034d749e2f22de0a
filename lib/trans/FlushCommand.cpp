/*
 * Sends the order as a bare end of record; without a stream, status becomes 0.
 */
#include "trans/FlushCommand.h"

#include "stream/GnStream.h"

void FlushCommand::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
