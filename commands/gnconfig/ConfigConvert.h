#ifndef GANTREL_COMMANDS_GNCONFIG_CONFIGCONVERT_H
#define GANTREL_COMMANDS_GNCONFIG_CONFIGCONVERT_H

// gnconfig's text conversions.
//
// strings_convert: the words after -c as "keyword=value" assignments, one per keyword, so that
// a value may hold blanks and two-character comparison operators ("<=") while a keyword is one
// word. The words are joined, each followed by a blank, and scanned from the last character to
// the first; a word before the first assignment, or "==" where the assignment sign should be,
// refuses the words.
//
// gen_tmp_configs: the stanzas of a cluster topology file that concern the batch system, copied
// into two temporary files: the "gn-config" and "gn-setup" stanzas' lines into a configuration
// file (behind a comment that names their source), the "gn-regions" stanzas into an
// administration file, which the configuration file then names (ADMIN_FILE). The names of the
// two files are topology_config and topology_admin; atexit_cleanup_tmp_config removes them.

// The assignments (a null-ended list of malloc'd texts the caller frees), or null when the
// words do not form assignments. The separator is "=".
char** strings_convert(char** words, char separator);
// 1 for a stanza label line (not a comment, "#" or blank line, holding a ":"), else 0.
int is_label_line(const char* line);
// The number of "gn-config" and "gn-regions" stanzas converted; 0 when the topology file
// cannot be read.
int gen_tmp_configs(const char* topology, const char* config, const char* admin);
void atexit_cleanup_tmp_config();

extern char topology_config[4096];
extern char topology_admin[4096];

#endif
