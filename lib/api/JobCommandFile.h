#ifndef GANTREL_API_JOBCOMMANDFILE_H
#define GANTREL_API_JOBCOMMANDFILE_H

// JobCommandFile: reads a job command file into a job.
//
// The file is a shell script. Its directive lines are "#GN keyword = value": "#GN" in any case
// with blanks allowed before it, keywords in any case. A value whose last character is "\"
// goes on on the next line, which is a "#GN" line too; the pieces are joined with one blank.
// "#GN end_step" closes a step, and the next step starts from the values of the one before:
// it changes what it gives again (its own adapter lines replace the ones it would inherit).
// A file without end_step is one step; directives after the last end_step make one more.
// Every other line belongs to the script, which is the executable of a step that names none.
// doc/job-command-file.md lists the keywords with their values, units and examples.
//
// Each step is one node (node_min to node_max instances) running one task (tasks_per_node
// instances per node instance), with the step's variables, adapter requirements and limits.
// Relative paths of initial_dir and of the file itself are taken from the caller's directory;
// relative input, output, error and executable paths from the step's initial_dir.
//
// Every bad directive is one error that names the file, the line and the keyword; a file with
// any error gives no job. Steps that could never start are such errors too: an initial_dir that
// is no directory here, and a dependency that names a step the job does not have, the step
// itself or a later step. Neither does a file of more steps than the job-step limit allows
// (Job::stepLimit, MAX_JOB_STEPS): the steps past it are counted, not built, and the error is the
// numbered message 2512-137 with their number and the limit.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/string.h"

class GnClass;
class GnError;
class Job;
class StepVars;

class JobCommandFile {
public:
    // A limit of a class stanza: hard and soft, -1 where the stanza gives none.
    struct ClassLimit {
        int64_t hard = -1;
        int64_t soft = -1;
    };
    // The limits of one class, by the job command file's keyword of each ("wall_clock_limit",
    // "step_cpu_limit" for the class's job_cpu_limit, ...), and its default wall-clock limit.
    struct ClassLimits {
        std::map<std::string, ClassLimit> limits;
        ClassLimit default_wall_clock;
    };
    // The limits of a class stanza as the reader takes them.
    static ClassLimits limitsOf(const GnClass& stanza);

    struct Defaults {
        string cwd;            // absolute: the caller's directory
        string default_class;  // the class of a step that names none; empty: such a step is an error
        // The submitter's environment ("NAME=value" entries), which the environment keyword's
        // COPY_ALL and $NAME copy from when the file is read.
        std::vector<std::string> environment;
        // The limits of the class of a step (the class it names, else default_class); false
        // when the configuration gives the class none. Unset: no class limits apply.
        //
        // A step that gives no wall_clock_limit takes its class's default_wall_clock_limit, else
        // its class's wall_clock_limit; a step that gives none of another limit of the class
        // takes the class's. A limit the step gives whose hard value is above its class's hard
        // limit is an error of its line: the step could never run in the class.
        std::function<bool(const std::string& class_name, ClassLimits& out)> class_limits;
    };

    // Reads the file at `path`. The new job holds one reference for the caller, its steps and
    // the file's text as its command file; its number, names and owner are left to the
    // submission. Null when the file cannot be read or holds an error: the errors (severity 1,
    // in line order) are appended to *errors.
    static Job* read(const string& path, const Defaults& defaults, GnError** errors);
    // The same for `text`, read as the file at `path`.
    static Job* parse(const string& path, const string& text, const Defaults& defaults, GnError** errors);

    // The keywords, in the order of their table, null-ended (end_step is not among them).
    static const char* const* keywords();

    // The cluster option of a step as the keyword cluster_option sets it from its value ("none"
    // or "scale_across", any case); false with the reason for another value.
    static bool setClusterOption(StepVars& vars, const string& value, string& why);
};

#endif
