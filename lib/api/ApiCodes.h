#ifndef GANTREL_API_APICODES_H
#define GANTREL_API_APICODES_H

// The codes of the commands' query and request interface. The calls answer 0 on success; a
// query's error word and a request call's result take these codes, or the negative reason
// that the daemon itself answered (a request refused for rights answers -1, a query -17).

// The interface version the request calls take as their first argument.
constexpr int GN_API_VERSION = 410;

enum GnApiCode : int {
    GN_API_OK = 0,
    GN_API_BAD_ARGUMENT = -2,   // an unknown version, handle, flag or daemon selector, or no record
    GN_API_NO_CONNECTION = -3,  // no daemon could be reached (or none is known for the request)
    GN_API_NOT_SENT = -4,       // connected, but the request could not be written
    GN_API_NO_ANSWER = -5,      // sent, but no usable answer came back: whether it took effect is unknown
    GN_API_NONE = -6,           // the answer holds nothing
    GN_API_REFUSED = -17,       // the daemon refused the requester
};

// The daemon selectors of the requests.
enum GnDaemon : int {
    GN_STARTD = 0,  // the execution daemon
    GN_SCHEDD = 1,  // the job-queue daemon
    GN_CM = 2,      // the central manager
    GN_MASTER = 3,  // the master daemon
};

#endif
