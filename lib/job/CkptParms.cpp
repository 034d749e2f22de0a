/*
 * Routes checkpoint parameters through a stream in either direction with one sequence of calls, so
 * the order of the calls is the wire format. Values pass through locals, and members change only
 * after the reads succeed.
 */
#include "job/CkptParms.h"

#include "stream/GnStream.h"
#include "thread/Credential.h"

namespace {

// The length is checked after routing, so an overlong text has already passed through the stream
// when this fails.
int routeText(GnStream& s, string& text) { return s.route(text) && text.length() <= CkptParms::kMaxText ? 1 : 0; }

}  // namespace

int CkptParms::route(GnStream& s) {
    string step = step_id, host = requesting_host;
    int kind = ckpt_type;
    if (!routeText(s, step) || !routeText(s, host) || !s.route(kind)) return 0;
    step_id = step;
    requesting_host = host;
    ckpt_type = kind;
    return 1;
}

HalvexCkptParms::HalvexCkptParms() : limit(GnLimit::LIMIT_CKPT_TIME) {}

HalvexCkptParms::~HalvexCkptParms() { setCredential(nullptr); }

void HalvexCkptParms::setCredential(Credential* c) {
    // Referencing the new credential first keeps it alive when it is the one already held.
    if (c) c->get_ref("virtual HalvexCkptParms::~HalvexCkptParms()");
    if (credential) credential->rel_ref("virtual HalvexCkptParms::~HalvexCkptParms()");
    credential = c;
}

int HalvexCkptParms::route(GnStream& s) {
    const bool decoding = s.decoding();
    // Once this succeeds the base members are stored, even if a later read fails.
    if (!CkptParms::route(s)) return 0;
    string job = halvex_job_id, dir = ckpt_dir;
    string owner = credential ? credential->userName() : string();
    int flag = limit_flag;
    int64_t soft = limit.soft(), hard = limit.hard();
    if (!routeText(s, job) || !routeText(s, dir) || !s.route(flag) || !s.route(soft) || !s.route(hard) ||
        !routeText(s, owner))
        return 0;
    if (!decoding) return 1;
    halvex_job_id = job;
    ckpt_dir = dir;
    limit_flag = flag ? 1 : 0;
    limit.soft(soft);
    limit.hard(hard);
    setCredential(owner.empty() ? nullptr : new Credential(owner));
    return 1;
}
