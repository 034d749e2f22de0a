/*
 * Status is what ending the record returns, or 0 without a stream.
 */
#include "master/DumplogsCommand.h"

#include "stream/GnStream.h"

void DumplogsCommand::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
