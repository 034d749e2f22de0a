#include "trans/InboundTransAction.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"

InboundTransAction::InboundTransAction(GnStream& s, Machine* m) : stream(&s), machine(m) {}

InboundTransAction::~InboundTransAction() = default;

int InboundTransAction::remoteVersion() { return stream->remoteVersion(); }

RouteFlag_t InboundTransAction::routeFlag() { return stream->routeFlag(); }

int InboundTransAction::validateFailure() {
    failure = 1;
    return 1;
}

void InboundTransAction::replaceRequesterName(string& requester) {
    const string& user = stream->userName();
    if (requester != user)
        dprintfx(D_FULLDEBUG, "Request names the user \"%s\"; the authenticated user is %s.\n", requester.c_str(),
                 user.c_str());
    requester = user;
}
