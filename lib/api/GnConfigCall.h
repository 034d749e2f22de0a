#ifndef GANTREL_API_GNCONFIGCALL_H
#define GANTREL_API_GNCONFIGCALL_H

// The configuration request of the commands' interface: the configuration held in the database
// of the data source that the master configuration file names (GantrDB).
//
//   gn_config(410, op, keywords, &results, hosts, &error)
//     op 0: loads the configuration files `keywords` into the database, replacing what its
//           tables held (hosts and results are not used);
//     op 1: sets the "keyword=value" assignments `keywords` for each host of `hosts`; for root
//           or an administrator of the stored configuration (GANTR_ADMIN) only;
//     op 2: answers in *results one "host:keyword=value" text for each host and keyword
//           ("NULL" when unset, "#default#value" when a machine takes the default stanza's
//           value); a null-ended list of texts the caller frees (free_config_results).
//
// The lists are null-ended lists of C texts. Returns 0, or a negative code of
// ConfigDatabase::Code (db/ConfigDatabase.h), with the reason in *error.

class GnError;

int gn_config(int version, int op, char** keywords, char*** results, char** hosts, GnError** error);
// Frees a result list of gn_config and leaves it null.
void free_config_results(char*** results);

#endif
