#ifndef GANTREL_MASTER_MASTERUSERPROCESS_H
#define GANTREL_MASTER_MASTERUSERPROCESS_H

// A program the master runs for a user under the user's credential (the checkpoint program of
// a checkpoint order). The child leads a new process group and takes the user's groups and ids
// before the program is executed; a failure there ends the child with status 1 and its reason
// on standard error.
//
// The creator spawns the process and waits for it; when the child's standard error is a pipe,
// the creator reads it before it waits, or a child with much to say never ends. The master's
// user-process list holds one reference per entry, under "user_process_list_lock".

#include <string>

#include "master/ReferenceCount.h"
#include "thread/Process.h"
#include "util/string.h"

class Credential;

class MasterUserProcess : public Process {
public:
    // Takes one reference on the credential.
    MasterUserProcess(Credential* credential, const string& program_name, const string& second_text);
    ~MasterUserProcess() override;

    // Child side: the process group, the checkpoint log variable (type 1 with checkpoint
    // logging on), then the user's groups and ids.
    int initialize() override;
    // Child side: the exec failed.
    void exec_failure() override;

    virtual int get_ref(const char* label);
    // Deletes the process when the count reaches 0; aborts below 0.
    virtual int rel_ref(const char* label);
    virtual int display_ref();
    virtual int type() { return 0; }

    Credential* credential;
    string program_name;  // used in messages
    string second_text;
    ReferenceCount refs;

private:
    // Taken when the process is made, so that the child only reads them: whether checkpoint
    // logging is on, and the directory of the checkpoint log ("<dir>/ckptlog.<pid>").
    bool ckpt_logging_ = false;
    std::string ckpt_log_dir_;
};

// The checkpoint program "gn_brennoc-checkpoint".
class MasterUserBrennocCheckpointProcess : public MasterUserProcess {
public:
    MasterUserBrennocCheckpointProcess(Credential* cred, const string& program, const string& second)
        : MasterUserProcess(cred, program, second) {}
    int type() override { return 1; }
    char flag = 0;  // kept by the checkpoint order
};

#endif
