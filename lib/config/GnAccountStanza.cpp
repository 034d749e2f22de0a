/*
 * Fills a user's or a group's limits from its stanza through one keyword table, in which an alias
 * such as maxjobs is a second row for the same member. GnUser and GnGroup share configure, which
 * asks stanza_type() so that the error text names the right kind of stanza.
 */
#include "config/GnAccountStanza.h"

#include "config/ConfigField.h"

#define ROW(KEY, m) GN_CONFIG_FIELD(GnAccountStanza, KEY, m)
static const ConfigField<GnAccountStanza> kRows[] = {
    ROW("priority", priority),
    ROW("max_steps_queued", max_steps_queued),
    ROW("maxqueued", max_steps_queued),
    ROW("max_steps_idle", max_steps_idle),
    ROW("maxidle", max_steps_idle),
    ROW("max_steps_running", max_steps_running),
    ROW("maxjobs", max_steps_running),
    ROW("max_total_tasks", max_total_tasks),
    ROW("max_reservations", max_reservations),
    ROW("max_reservation_duration", max_reservation_duration),
    ROW("max_reservation_expiration", max_reservation_expiration),
    ROW("fair_shares", fair_shares),
};
#undef ROW

bool GnAccountStanza::configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                                string& error) {
    const char* what = stanza_type() == GN_STANZA_USER ? "a user stanza" : "a group stanza";
    return config_apply_stanza(kRows, *this, defaults, own, file, what, error);
}
