#ifndef GANTREL_TRANS_PRIVATECOMMANDS_H
#define GANTREL_TRANS_PRIVATECOMMANDS_H

// The command ids of our own exchanges between the stand-in daemons and with the commands,
// which no peer of the system speaks. They lie above every id the system's peers use, within
// the command table (GN_MAX_COMMAND). Each new private exchange takes its id here.
//   240  SubmitJob     a command to a job-queue daemon (trans/SubmitJobRequest.h)
//   241  StartStep     job-queue daemon to execution daemon (peers/common/StepExchange.h)
//   242  StepSignal    job-queue daemon to execution daemon
//   243  StepStatus    execution daemon to job-queue daemon
//   244  TransferJob   job-queue daemon to another cluster's job-queue daemon: a job moved there
//                      (peers/schedd/JobTransfer.h)
//   245  QueryKwgStat  a command to an execution daemon: the workload statistics of gnq -w
//                      (trans/KwgStatRequest.h)
//   246  MakeReservation  a command to its job-queue daemon, which relays it to the central
//                      manager as 123 (api/MakeReservation.h)

enum PrivateCommand : int {
    PRIVATE_SUBMIT_JOB = 240,
    PRIVATE_START_STEP = 241,
    PRIVATE_STEP_SIGNAL = 242,
    PRIVATE_STEP_STATUS = 243,
    PRIVATE_TRANSFER_JOB = 244,
    PRIVATE_KWG_STAT = 245,
    PRIVATE_MAKE_RESERVATION = 246,
};

#endif
