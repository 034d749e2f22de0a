/*
 * Sends just an end of record; without a stream, status is 0.
 */
#include "master/SuspendCommand.h"

#include "stream/GnStream.h"

void SuspendCommand::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
