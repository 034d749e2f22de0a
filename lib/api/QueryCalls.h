#ifndef GANTREL_API_QUERYCALLS_H
#define GANTREL_API_QUERYCALLS_H

// The C query interface of the commands. A handle is a query object (GnQuery); the query
// objects GnQueryJobs and GnQueryMachines are handles too. Objects are the answer's elements,
// owned by the handle.
//
//     GnQuery* h = gn_query(3);                          // the cluster record
//     gn_set_request(h, 1, NULL, 0);
//     Element* cluster = gn_get_objs(h, 2, NULL, &count, &err);
//     char* name; if (gn_get_data(cluster, 2809, &name) == 0) { ...; free(name); }
//     gn_free_objs(h); gn_deallocate(h);

class Element;
class GnQuery;

// Query types of gn_query.
enum GnQueryType : int {
    GN_QUERY_CLUSTER = 3,  // the central manager's cluster record (command 18)
    GN_QUERY_CLASSES = 6,  // the central manager's class slots (command 119, api/ClassQuery.h)
    GN_QUERY_RESERVATIONS = 7,  // the central manager's reservations (command 127, api/ReservationQuery.h)
    GN_QUERY_FAIR_SHARE = 10,  // the central manager's fair-share table (command 154, api/FairShareCalls.h)
    GN_QUERY_MCLUSTER = 8, // a job-queue daemon's multicluster records (trans/MClusterQuery.h)
};

// A new query of the type; null for a type that has no query.
GnQuery* gn_query(int type);
// GnQuery::setRequest: 0 accepted, else GN_API_BAD_ARGUMENT (a null handle too).
int gn_set_request(GnQuery* h, int flags, char** list, int data_filter);
// GnQuery::getObjs; a null handle gives null with GN_API_BAD_ARGUMENT.
Element* gn_get_objs(GnQuery* h, int daemon, const char* host, int* count, int* err);
Element* gn_next_obj(GnQuery* h);
void gn_free_objs(GnQuery* h);
// Deletes the handle with its objects.
void gn_deallocate(GnQuery* h);

// One field of an object, copied for the caller into *out by its kind: a text as a new C text
// (char**, freed with free()), an integer as int (int*), a 64-bit integer as long long
// (long long*), a floating value as double (double*), a text list as a new NULL-terminated
// array of new C texts (char***, each text and the array freed with free()), an integer list as
// a new array of ints (int**, freed with free(); null for an empty list: the caller knows the
// length from another field). 0 when the value
// was delivered; non-zero, with nothing allocated and *out untouched, for an object that is
// not a context, a field it does not have or a value of another kind. The cluster record's
// fields 2800 and 2801 give its first and next floating resource (Element**, the record's own;
// null and non-zero after the last); so do a class object's resource and class-user walks
// (api/ClassQuery.h).
int gn_get_data(Element* obj, int field, void* out);

#endif
