#include "trans/ProcessNames.h"

#include "trans/TransSettings.h"

const char* NegotiatorService = "Gantr_negotiator";
const char* NegotiatorCollectorService = "Gantr_negotiator_collector";
const char* NegotiatorUnixStreamFileName = "negotiator_unix_stream";
const char* ScheddUnixStreamFileName = "schedd_unix_stream";
const char* StartdUnixStreamFileName = "startd_unix_stream";
const char* MasterService = "Gantr_master";
const char* MasterConfigService = "Gantr_master_config";
const char* cmName = "Gantr_negotiator";
const char* cmName_DCE = "Gantr_negotiator_DCE";
const char* masterName = "Gantr_master";
const char* masterName_DCE = "Gantr_master_DCE";
const char* scheddName = "Gantr_schedd";
const char* startdName = "Gantr_startd";
const char* kbddName = "Gantr_kbdd";
const char* regmgrName = "Gantr_region_mgr";
const char* resdName = "Gantr_resource_mgr";
const char* starterName = "Gantr_starter";

string OmbrelHome() { return TransSettings::current().homeDirectory(); }
string OmbrelUidName() { return TransSettings::current().uidName(); }

int Terse = 0;
int Silent = 0;
