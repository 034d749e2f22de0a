#ifndef GANTREL_API_MODIFYJOB_H
#define GANTREL_API_MODIFYJOB_H

// gn_modify: changes one attribute of one job step (request 35 to the central manager; with
// GN_CLUSTER_LIST set, to the named cluster's).
//
// The call takes a NULL-terminated parameter list and a NULL-terminated job list and sends the
// first of each: the parameter's type is the keyword code (GnModifyType of trans/
// GnModifyParms.h) and its value points at an int (32 bits), a long long (64 bits) or a C
// string, by the kind the keyword takes.
//
// Results: 0 the central manager took the change; GN_MODIFY_REFUSED (-29) it refused it: the
// holder receives, for each refusal, one message naming the step and the code, then the
// messages the central manager wrote; GN_API_BAD_ARGUMENT for another version, no parameter,
// a code outside 1 to 19 or no step (nothing sent); else a GnApiCode of the frame (no
// connection, not sent, no answer).

class GnError;

struct GnModifyParam {
    int type;     // the keyword code
    void* value;  // int*, long long* or char*, by the keyword
};

constexpr int GN_MODIFY_REFUSED = -29;

int gn_modify(int version, GnError** holder, GnModifyParam** params, char** jobs);

#endif
