#include "trans/SourceRefusals.h"

#include "log/dprintf.h"

void SourceRefusals::refused(const std::string& kind, const std::string& source, const std::string& where,
                             const std::string& why, int64_t now_ms) {
    std::lock_guard<std::mutex> hold(lock_);
    sweep(now_ms, false);
    const std::string key = kind + '\n' + source;
    auto it = sources_.find(key);
    Source* s = it == sources_.end() ? nullptr : &it->second;
    bool first = false;
    if (!s && sources_.size() < kMaxSources) {
        s = &sources_[key];
        first = true;
    } else if (!s) {
        s = &others_;
        first = !others_seen_;
        others_seen_ = true;
    }
    s->kind = kind;
    s->source = source;
    s->where = where;
    s->why = why;
    if (first) {
        dprintfx(D_ALWAYS, "%s from %s on %s refused: %s.\n", kind.c_str(), source.c_str(), where.c_str(), why.c_str());
        s->last_line_ms = now_ms;
        s->held = 0;
        return;
    }
    ++s->held;
    if (now_ms - s->last_line_ms >= kIntervalMs) writeHeld(*s, now_ms, s == &others_);
}

void SourceRefusals::flush(int64_t now_ms, bool force) {
    std::lock_guard<std::mutex> hold(lock_);
    sweep(now_ms, force);
}

void SourceRefusals::writeHeld(Source& s, int64_t now_ms, bool other_sources) {
    const long seconds = static_cast<long>((now_ms - s.last_line_ms) / 1000);
    if (other_sources)
        dprintfx(D_ALWAYS,
                 "%s from %s and other sources past the %zu told apart refused %ld more time(s) in the last %ld s; "
                 "the last on %s: %s.\n",
                 s.kind.c_str(), s.source.c_str(), kMaxSources, s.held, seconds, s.where.c_str(), s.why.c_str());
    else
        dprintfx(D_ALWAYS, "%s from %s refused %ld more time(s) in the last %ld s; the last on %s: %s.\n",
                 s.kind.c_str(), s.source.c_str(), s.held, seconds, s.where.c_str(), s.why.c_str());
    s.held = 0;
    s.last_line_ms = now_ms;
}

void SourceRefusals::sweep(int64_t now_ms, bool force) {
    if (!force && swept_ && now_ms - last_sweep_ms_ < 1000) return;
    swept_ = true;
    last_sweep_ms_ = now_ms;
    // A count is written once its source's minute has passed (at once with force); a source
    // with none held is forgotten a minute after its last line.
    auto due = [&](const Source& s) { return force || now_ms - s.last_line_ms >= kIntervalMs; };
    for (auto it = sources_.begin(); it != sources_.end();) {
        Source& s = it->second;
        if (s.held > 0 && due(s)) {
            writeHeld(s, now_ms, false);
        } else if (s.held == 0 && now_ms - s.last_line_ms >= kIntervalMs) {
            it = sources_.erase(it);
            continue;
        }
        ++it;
    }
    if (others_seen_ && others_.held > 0 && due(others_))
        writeHeld(others_, now_ms, true);
    else if (others_seen_ && others_.held == 0 && now_ms - others_.last_line_ms >= kIntervalMs)
        others_seen_ = false;
}
