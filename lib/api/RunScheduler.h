#ifndef GANTREL_API_RUNSCHEDULER_H
#define GANTREL_API_RUNSCHEDULER_H

// gn_run_scheduler(410, &error): asks this cluster's central manager for a dispatch cycle now
// (request 134, a plain CmdParms of the caller). The central manager's answer (0 taken, -7 the
// requester is not a Gantrel administrator, -4 its negotiator interval is not 0) or a failure of
// the frame (api/ApiRequest.h), with its message in the holder.

class GnError;

int gn_run_scheduler(int version, GnError** holder);

#endif
