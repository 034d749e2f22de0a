#include "api/GnPreempt.h"

#include <cctype>
#include <cstring>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiRequest.h"
#include "api/ProcId.h"
#include "trans/GnPreemptParms.h"

namespace {

const char* const kMethods[] = {"su", "vc", "rm", "sh", "uh"};

bool digitsOnly(const char* from, const char* to) {
    if (from == to) return false;
    for (const char* c = from; c < to; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

void take(Vector<string>& into, char** words) {
    for (char** w = words; w && *w; ++w) into.insert(string(*w));
}

}  // namespace

bool namesAStep(const char* word) {
    const char* end = word + std::strlen(word);
    const char* last = std::strrchr(word, '.');
    if (!last || !digitsOnly(last + 1, end)) return false;
    const char* before = last;
    while (before > word && before[-1] != '.') --before;
    return digitsOnly(before, last);
}

int preemptMethodEnum(const char* name) {
    for (int i = 0; name && i < 5; ++i)
        if (std::strcmp(name, kMethods[i]) == 0) return i;
    return -1;
}

const char* preemptMethodName(int method) { return method >= 0 && method < 5 ? kMethods[method] : "unknown"; }

int gn_preempt_jobs(int version, GnError** holder, GN_PREEMPT_PARM** requests) {
    ApiError::clearPending();
    if (!requests || !requests[0])
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "No preempt request was given to send");
    for (GN_PREEMPT_PARM** r = requests; *r; ++r) {
        GnPreemptParms p(0);
        p.get_ref(nullptr);
        p.type = (*r)->type;
        p.method = (*r)->method < 0 ? 0 : (*r)->method;
        take(p.userList, (*r)->user_list);
        take(p.hostList, (*r)->host_list);
        for (char** w = (*r)->job_list; w && *w; ++w) {
            const string id = fullProcId(*w);
            (namesAStep(id.c_str()) ? p.stepList : p.jobList).insert(id);
        }
        const int rc = gn_request_call(version, holder, GN_CM, nullptr, 95, p);
        if (rc != 0) return rc;
    }
    return 0;
}
