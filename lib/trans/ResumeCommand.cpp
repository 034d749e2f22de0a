#include "trans/ResumeCommand.h"

#include "stream/GnStream.h"

void ResumeCommand::do_command() { status = stream ? stream->endofrecord(TRUE) : 0; }
