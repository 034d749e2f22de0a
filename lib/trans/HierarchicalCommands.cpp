#include "trans/HierarchicalCommands.h"

#include "log/dprintf.h"
#include "model/Context.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

void HierarchicalNoticeIn::do_command() {
    const char* sender = machine ? machine->name().c_str() : "(unknown)";
    stream->decode();
    Element* e = nullptr;
    if (!Element::route_decode(*stream, e) || !e) {
        dprintfx(D_ALWAYS, "Hierarchical %s from %s cannot be read.\n", kind_, sender);
        status = 0;
        return;
    }
    string text;
    e->to_string(text);
    dprintfx(D_ALWAYS, "Hierarchical %s from %s: %s\n", kind_, sender, text.c_str());
    // A decoded context is held by its reference count, any other element by deallocate.
    if (e->type() == GN_CONTEXT) {
        auto* c = static_cast<Context*>(e);
        c->get_ref(nullptr);
        c->rel_ref(nullptr);
    } else {
        e->deallocate();
    }
    status = 1;
}
