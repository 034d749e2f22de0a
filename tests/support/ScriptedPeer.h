#ifndef GANTREL_TESTS_SCRIPTEDPEER_H
#define GANTREL_TESTS_SCRIPTEDPEER_H

// ScriptedPeer: a daemon's peer played by the test, in the test process, on the process
// framework's stream listener (TCP, a port of its own) and its peer identity. It stands in for
// the central manager in the tests of the stand-in daemons, and for whatever peer a test of a
// daemon needs.
//
// Requests. Every command id is served: the peer reads the rest of the request's first record
// (its body, kept as XDR words), records the request (id, the peer machine the connection
// came from, the authenticated user, the announced version, the body) and answers it as
// scripted for its id: nothing, or what the answer's writer writes followed by the end of the
// record, after a delay; the connection is then held open for a while or until released.
// An id without a script gets no answer. answerAsCentralManager scripts the central manager's
// answers to the job-queue daemon's requests. Each connection is served on a thread of its
// own, so received() lists requests in the order they were read, which for requests on
// different connections need not be the order they were sent in.
//
// Orders. order() connects to a daemon over TCP with this process's MUNGE credential (the
// MUNGE socket in force, TransSettings), sends one first record with the command word and a
// body, and reads the answer's record as words; a second record may follow for exchanges of
// more than one turn.
//
// Not the process's NetProcess: it is never `main`ed, so it may run beside the program object
// that a test makes. The listener, the connections and the MUNGE check are the framework's.
//
// Lock rule: `m_` guards the scripts and the records; it is held only to read or change them
// and while a waiting connection checks its wait, never across a socket read or write.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trans/ListenInfo.h"
#include "trans/NetProcess.h"

class GnStream;

class ScriptedPeer : public NetProcess {
public:
    // One request as it arrived.
    struct Request {
        int command = 0;             // the command id, the low 24 bits of the command word
        uint32_t word = 0;           // the whole command word
        std::string machine;         // the peer machine of the connection
        std::string user;            // the user the connection's identity names
        int version = 0;             // the protocol version the peer announced
        std::vector<uint32_t> body;  // the rest of the first record, as XDR words
        bool whole = true;           // false when the body was longer than the peer reads
        // A decoding memory stream over the body.
        std::unique_ptr<GnStream> bodyStream() const;
        // A decoding memory stream over the counted byte block the body begins with (the form
        // of the daemons' status reports); null when the body holds none.
        std::unique_ptr<GnStream> blockStream() const;
    };

    // How requests of one id are answered.
    struct Answer {
        // Writes the answer on the encoding stream (the record is ended after it); none: no
        // answer. A writer that returns false answers nothing (it must then have written
        // nothing).
        std::function<bool(GnStream&, const Request&)> write;
        int delay_ms = 0;  // before the answer
        // How long the connection stays open after the answer: 0 closes it at once, a negative
        // value holds it until release() or stop().
        int hold_ms = 0;

        // No answer.
        static Answer none(int hold_ms = 0);
        // One integer.
        static Answer integer(int value);
        // One integer to a peer that announces `from_version` or later; none to an earlier one.
        static Answer integerFrom(int from_version, int value);
        // The central manager's answer to SendAllAdapters, to a peer that announces a version
        // above 90 (none to another): field id 17038 and an integer element (the scheduler
        // type), field id 17080 and an integer element (the preemption setting), the integer 4001.
        static Answer sendAllAdapters(int scheduler_type, int preemption);
    };

    // The reply to an order.
    struct Reply {
        bool sent = false;            // the order's record went out
        bool answered = false;        // a reply record with at least one word came back
        std::vector<uint32_t> words;  // the reply record
        std::string error;
        // A decoding memory stream over the reply's words.
        std::unique_ptr<GnStream> stream() const;
    };

    ScriptedPeer();
    ~ScriptedPeer() override;

    // Listens on `port` (0: one the system picks); false with the reason in error().
    bool start(int port = 0);
    // Stops listening and ends the connections (held ones too). Once stopped, a peer does not
    // start again: a test makes a new one.
    void stop();
    int port() const { return listen_.port; }
    const std::string& error() const { return error_; }

    // Scripts the answer of one command id, for the requests that arrive from now on.
    void answer(int command, Answer a);
    // The central manager's answers to a job-queue daemon: JobNew (7) the integer 1,
    // ScheddInfo 19 the fair-share interval to a daemon of version 130 or later; ScheddReset
    // (22), ScheddInfo 23 and ScheddShutdown (24) nothing. To an execution daemon:
    // SendAllAdapters (120) with scheduler type 0 and preemption setting 0; StartdInfo (20) and
    // StartdShutdown (27) nothing.
    void answerAsCentralManager(int fair_share_interval = 0);
    // Lets every held connection close.
    void release();
    // How many connections are held open now.
    int held();

    // What arrived, in order of arrival; of one id.
    std::vector<Request> received();
    std::vector<Request> received(int command);
    size_t count(int command);
    // Waits up to ms until `n` requests of that id have arrived; true then.
    bool waitFor(int command, size_t n, int ms);
    // Waits up to ms until the records satisfy `cond`.
    bool waitUntil(const std::function<bool(const std::vector<Request>&)>& cond, int ms);
    // Forgets what arrived.
    void clear();

    // Sends an order to host:port: the first record (credential, version, `word`, what
    // `body` writes), then the reply's record is read as words (with read_reply); then, when
    // `then` is given, a second record that it writes. Reads wait at most timeout_ms.
    static Reply order(const std::string& host, int port, uint32_t word,
                       const std::function<bool(GnStream&)>& body = nullptr, bool read_reply = true,
                       int timeout_ms = 30000, const std::function<bool(GnStream&)>& then = nullptr);
    // The words left in the record a decoding stream is reading, at most `limit` of them.
    static std::vector<uint32_t> readWords(GnStream& s, size_t limit);
    // The most words of a body or reply that are kept.
    static constexpr size_t kMaxWords = 1 << 20;

private:
    // The listener, which names the peer it belongs to for the driver.
    struct PeerListenInfo : InetListenInfo {
        ScriptedPeer* owner = nullptr;
    };
    static int serve(GnStream& stream, Machine* machine, void* context);
    int serveRequest(GnStream& stream, Machine* machine);
    // Waits up to ms (negative: until released) unless the peer stops; with m_ held.
    void waitHeld(std::unique_lock<std::mutex>& g, int ms);

    PeerListenInfo listen_;
    std::string error_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<int, Answer> answers_;
    std::vector<Request> received_;
    int held_ = 0;
    uint64_t release_count_ = 0;
    bool stopping_ = false;
};

#endif
