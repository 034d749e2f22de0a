#ifndef GANTREL_TESTS_CONTROLGATE_H
#define GANTREL_TESTS_CONTROLGATE_H

// ControlGate<RELEASE, SECOND_RECORD>: a request class that shows whether two requests of its
// kind run at the same time. Each counts itself in while it does work of its own (holding
// whatever control its class holds) and answers the most it saw at once. A request that gives
// up the process-wide control (RELEASE) waits up to 20 s for the other to join it; one that
// keeps it waits until the other is built and then a grace period, in which the other would
// join it were it not kept out. With SECOND_RECORD the request then reads one integer from a
// second record of its client before it answers: a socket wait, during which a request that
// keeps the control gives it up.
//
// One kind of gate is used at a time; ControlGateState::reset() clears the counts between uses.
// Header-only, so that a test program and a test daemon can both serve it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/InboundTransAction.h"

struct ControlGateState {
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline int built = 0, active = 0, most = 0;

    static void reset() {
        std::lock_guard<std::mutex> g(m);
        built = active = most = 0;
    }
    static int builtCount() {
        std::lock_guard<std::mutex> g(m);
        return built;
    }
};

template <bool RELEASE, bool SECOND_RECORD = false>
class ControlGate : public InboundTransAction {
public:
    ControlGate(GnStream& s, Machine* m) : InboundTransAction(s, m) {
        std::lock_guard<std::mutex> g(ControlGateState::m);
        ++ControlGateState::built;
        ControlGateState::cv.notify_all();
    }
    void set_thread_control() override {
        if (RELEASE)
            Thread::loseControl();
        else
            InboundTransAction::set_thread_control();
    }
    void do_command() override {
        using S = ControlGateState;
        int seen;
        {
            std::unique_lock<std::mutex> g(S::m);
            S::most = std::max(S::most, ++S::active);
            S::cv.notify_all();
            S::cv.wait_for(g, std::chrono::seconds(20), [] { return S::built >= 2; });
            S::cv.wait_for(g, RELEASE ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(300),
                           [] { return S::most >= 2; });
            seen = S::most;
            --S::active;
        }
        dprintfx(D_ALWAYS, "Gate work done\n");
        if (SECOND_RECORD) {
            int second = 0;
            stream->decode();
            if (!stream->skiprecord() || !stream->route(second)) {
                status = 0;
                return;
            }
        }
        stream->encode();
        status = stream->route(seen) && stream->endofrecord(TRUE);
    }
};

#endif
