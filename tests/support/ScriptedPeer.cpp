/*
 * Plays a daemon whose answers the test scripts, and can also send a single order as a client.
 * Every command id leads to the same handler, which reads the body, records the request and then
 * runs the answer registered for that command. Requests, answers, the hold counters and the stop
 * flag are shared between the test and the connection threads under m_, and cv_ signals a new
 * request, a release or the stop. An answer has to be registered before its request arrives,
 * because it is looked up when the request is recorded.
 */
#include "support/ScriptedPeer.h"

#include <chrono>
#include <cstdlib>

#include "model/Element.h"
#include "model/FieldIds.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/XdrWords.h"
#include "trans/CommandTable.h"
#include "trans/KeptCommands.h"
#include "trans/Machine.h"
#include "trans/PeerIdentity.h"
#include "trans/TransactionName.h"

std::unique_ptr<GnStream> ScriptedPeer::Request::bodyStream() const { return decodingStream(body); }

// The block is a counted run of bytes inside the body. The new stream keeps its own copy, so the
// buffer that route() allocated is freed here. Null when the body does not begin with a block.
std::unique_ptr<GnStream> ScriptedPeer::Request::blockStream() const {
    std::unique_ptr<GnStream> b = bodyStream();
    datum d;
    if (!b->route(&d)) return nullptr;
    auto block = std::make_unique<GnStream>(&d, true);
    std::free(d.data);
    return block;
}

std::unique_ptr<GnStream> ScriptedPeer::Reply::stream() const { return decodingStream(words); }

ScriptedPeer::Answer ScriptedPeer::Answer::none(int hold_ms) {
    Answer a;
    a.hold_ms = hold_ms;
    return a;
}

ScriptedPeer::Answer ScriptedPeer::Answer::integer(int value) {
    Answer a;
    a.write = [value](GnStream& s, const Request&) {
        // route() takes a modifiable reference, while a value captured by this lambda is const,
        // hence the local copy.
        int v = value;
        return s.route(v) != 0;
    };
    return a;
}

// Returning false leaves a sender of a lower version unanswered: with from_version 130, version
// 129 gets nothing and 130 gets the value.
ScriptedPeer::Answer ScriptedPeer::Answer::integerFrom(int from_version, int value) {
    Answer a;
    a.write = [from_version, value](GnStream& s, const Request& r) {
        if (r.version < from_version) return false;
        int v = value;
        return s.route(v) != 0;
    };
    return a;
}

// Each identifier goes out as a plain integer followed by its value as an integer element, and
// 4001 closes the list. Version 91 is the lowest that gets an answer.
ScriptedPeer::Answer ScriptedPeer::Answer::sendAllAdapters(int scheduler_type, int preemption) {
    Answer a;
    a.write = [scheduler_type, preemption](GnStream& s, const Request& r) {
        if (r.version <= 90) return false;
        int scheduler_id = SPEC_CLUSTER_SCHEDULER_TYPE, preemption_id = SPEC_CLUSTER_PREEMPTION, end = 4001;
        ElementInt type(scheduler_type), preempt(preemption);
        return s.route(scheduler_id) && type.route(s) && s.route(preemption_id) && preempt.route(s) && s.route(end);
    };
    return a;
}

ScriptedPeer::ScriptedPeer() {
    listen_.owner = this;
    setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    for (int id = 0; id <= GN_MAX_COMMAND; ++id)
        commandTable()->set(id, transaction_name(static_cast<AllCommands>(id)), CommandSenders::ANY_USER,
                            &ScriptedPeer::serve);
    // The commands after which the daemons it plays read the next request from the same
    // connection: those of every daemon.
    for (const KeptCommand& c : keptCommands()) commandTable()->keepConnection(c.id, c.one_way);
}

ScriptedPeer::~ScriptedPeer() { stop(); }

bool ScriptedPeer::start(int port) {
    listen_.port = port;
    startStreamConnectionThread(&listen_);
    if (!listen_.socket) {
        error_ = "the scripted peer cannot listen on port " + std::to_string(port);
        return false;
    }
    return true;
}

void ScriptedPeer::stop() {
    {
        // Set and signalled before shutdown(), so that handlers sleeping in a delay or an endless
        // hold wake up instead of sitting it out.
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
        cv_.notify_all();
    }
    shutdown();
}

void ScriptedPeer::answer(int command, Answer a) {
    std::lock_guard<std::mutex> g(m_);
    answers_[command] = std::move(a);
}

void ScriptedPeer::answerAsCentralManager(int fair_share_interval) {
    answer(7, Answer::integer(1));
    answer(19, Answer::integerFrom(130, fair_share_interval));
    answer(120, Answer::sendAllAdapters(0, 0));
}

void ScriptedPeer::release() {
    std::lock_guard<std::mutex> g(m_);
    ++release_count_;
    cv_.notify_all();
}

int ScriptedPeer::held() {
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

std::vector<ScriptedPeer::Request> ScriptedPeer::received() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
}

std::vector<ScriptedPeer::Request> ScriptedPeer::received(int command) {
    std::vector<Request> out;
    std::lock_guard<std::mutex> g(m_);
    for (const Request& r : received_)
        if (r.command == command) out.push_back(r);
    return out;
}

size_t ScriptedPeer::count(int command) { return received(command).size(); }

// Counts everything recorded since the last clear(), not just new arrivals: with two such requests
// already there, n = 2 returns at once and n = 3 waits for one more.
bool ScriptedPeer::waitFor(int command, size_t n, int ms) {
    return waitUntil(
        [&](const std::vector<Request>& all) {
            size_t k = 0;
            for (const Request& r : all) k += r.command == command ? 1 : 0;
            return k >= n;
        },
        ms);
}

// cond runs with m_ held, so it must look only at the list it is given; calling received() or
// count() from it would deadlock.
bool ScriptedPeer::waitUntil(const std::function<bool(const std::vector<Request>&)>& cond, int ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return cond(received_); });
}

void ScriptedPeer::clear() {
    std::lock_guard<std::mutex> g(m_);
    received_.clear();
}

std::vector<uint32_t> ScriptedPeer::readWords(GnStream& s, size_t limit) {
    std::vector<uint32_t> words;
    int w = 0;
    while (words.size() < limit && s.route(w)) words.push_back(static_cast<uint32_t>(w));
    return words;
}

int ScriptedPeer::serve(GnStream& stream, Machine* machine, void* context) {
    // The pointer was a ListenInfo* before it became void*, so it is cast back to that type first
    // and only then down to the peer's own.
    auto* info = dynamic_cast<PeerListenInfo*>(static_cast<ListenInfo*>(context));
    return info && info->owner ? info->owner->serveRequest(stream, machine) : 0;
}

void ScriptedPeer::waitHeld(std::unique_lock<std::mutex>& g, int ms) {
    // Comparing with the count on entry makes a release() count only for holds already begun, and
    // one call ends all of them: a hold entered at 3 ends once the count is 4. A negative ms waits
    // without limit.
    const uint64_t released = release_count_;
    auto done = [&] { return stopping_ || release_count_ != released; };
    if (ms < 0)
        cv_.wait(g, done);
    else
        cv_.wait_for(g, std::chrono::milliseconds(ms), done);
}

int ScriptedPeer::serveRequest(GnStream& stream, Machine* machine) {
    Request r;
    r.command = stream.commandId();
    r.word = stream.commandWord();
    r.machine = machine ? machine->name().str() : std::string();
    r.user = stream.userName().str();
    r.version = stream.remoteVersion();
    stream.decode();
    r.body = readWords(stream, kMaxWords);
    // A body that fills the limit exactly is also marked as not whole, since reading stopped there
    // without seeing the record's end.
    r.whole = r.body.size() < kMaxWords;
    Answer a;
    {
        std::lock_guard<std::mutex> g(m_);
        // Recorded before any delay or reply, so a test may see the request while its sender is
        // still waiting. The answer is copied out so that it runs without the lock.
        received_.push_back(r);
        auto it = answers_.find(r.command);
        if (it != answers_.end()) a = it->second;
        cv_.notify_all();
    }
    if (a.delay_ms > 0) {
        std::unique_lock<std::mutex> g(m_);
        // Only stop() cuts the delay short; release() has no effect on it.
        cv_.wait_for(g, std::chrono::milliseconds(a.delay_ms), [&] { return stopping_; });
    }
    // A request left unanswered ends its connection, as the daemons' failed requests do: its
    // sender learns it at once.
    int rc = 0;
    if (a.write) {
        stream.encode();
        if (a.write(stream, r)) rc = stream.endofrecord(TRUE) ? 1 : 0;
    }
    // The hold comes after the reply, so the sender may already have its answer while the
    // connection stays open.
    if (a.hold_ms != 0) {
        std::unique_lock<std::mutex> g(m_);
        ++held_;
        waitHeld(g, a.hold_ms);
        --held_;
    }
    return rc;
}

ScriptedPeer::Reply ScriptedPeer::order(const std::string& host, int port, uint32_t word,
                                        const std::function<bool(GnStream&)>& body, bool read_reply, int timeout_ms,
                                        const std::function<bool(GnStream&)>& then) {
    Reply r;
    string why;
    GnSocket* sock = GnSocket::connectTcp(host.c_str(), port, timeout_ms, &why);
    if (!sock) {
        r.error = "cannot connect to " + host + " port " + std::to_string(port) + ": " + why.str();
        return r;
    }
    // The stream owns the socket from here.
    GnStream s(sock, timeout_ms);
    if (!PeerIdentity::writeHeader(s, false, word, why) || (body && !body(s)) || !s.endofrecord(TRUE)) {
        r.error = "the order could not be sent: " + why.str();
        return r;
    }
    r.sent = true;
    if (read_reply) {
        s.decode();
        // A reply record without a single word counts as unanswered.
        if (s.skiprecord()) r.words = readWords(s, kMaxWords);
        r.answered = !r.words.empty();
    }
    // This second record is sent whether or not a reply came. If it fails, error is set although
    // sent stays true, so a caller using it has to check both.
    if (then) {
        s.encode();
        if (!then(s) || !s.endofrecord(TRUE)) r.error = "the second record could not be sent";
    }
    return r;
}
