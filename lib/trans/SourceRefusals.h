#ifndef GANTREL_TRANS_SOURCEREFUSALS_H
#define GANTREL_TRANS_SOURCEREFUSALS_H

// The refusals of connections and datagrams whose peer never proved who it is, logged by their
// source (the host the listener names the peer): the first refusal of a source in full ("%s
// from %s on %s refused: %s."), then at most one line a minute for that source, which gives
// the count of the refusals held back since its last line and the last one's reason. A storm of
// such connections costs the log a line a minute for each source it comes from, whatever its
// rate; a source quiet for a minute is forgotten, and its next refusal is written in full again.
// At most kMaxSources sources are told apart: the refusals of the others are counted together,
// on the same terms.
//
// The caller gives the time (milliseconds of a monotonic clock). Lock rule: lock_ guards
// everything below; the lines are written under it (the log takes no lock of this class).

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class SourceRefusals {
public:
    static constexpr int64_t kIntervalMs = 60000;
    static constexpr size_t kMaxSources = 1024;

    // A refusal: `kind` names what was refused ("Connection", "Datagram"), `source` the peer's
    // host, `where` the listener, `why` the reason.
    void refused(const std::string& kind, const std::string& source, const std::string& where, const std::string& why,
                 int64_t now_ms);
    // Writes the counts held back of the sources whose minute has passed and forgets the ones
    // quiet for a minute; looks at most once a second unless `force`, which writes every count
    // held back (at a listener's end).
    void flush(int64_t now_ms, bool force = false);

private:
    struct Source {
        std::string kind, source, where, why;  // of the last refusal
        int64_t last_line_ms = 0;
        long held = 0;
    };
    // Writes the count the source holds back; under lock_.
    void writeHeld(Source& s, int64_t now_ms, bool other_sources);
    void sweep(int64_t now_ms, bool force);

    std::mutex lock_;
    std::map<std::string, Source> sources_;  // by kind and source
    Source others_;                          // the sources past kMaxSources, together
    bool others_seen_ = false;
    int64_t last_sweep_ms_ = 0;
    bool swept_ = false;
};

#endif
