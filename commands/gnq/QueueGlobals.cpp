#include "commands/gnq/queue.h"

const char* MyName = "gnq";

Printer* null_printer = nullptr;
Printer* out_printer = nullptr;
Printer* severe_printer = nullptr;
nl_catd catd = reinterpret_cast<nl_catd>(-1);

ApiProcess* theApiProcess = nullptr;
string OfficialHostname;
Machine* MyMachine = nullptr;

string LogDir;
string activeCM;

Vector<string>* admin_list = nullptr;
string UserName;
char* User_Name = nullptr;
int UserIsAdministrator = 0;
Vector<string>* config_machine_list = nullptr;

int Cmd_Debug = 0;
int W_option = 0;
int X_option = 0;
SimpleVector<string> cluster_list(0, 5);
char** Host_List = nullptr;
int Host_List_len = 0;

int query_all_jobs = 1;
int schedd_query = 0;
int query_main = 0;
string local_cluster_name;
string cluster_name;
int keep_looping = 1;
int first_trip = 1;
