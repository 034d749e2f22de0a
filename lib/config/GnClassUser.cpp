/*
 * Parses the comma-separated limits of a class_user line, looking up each keyword in a table and
 * assigning its value; GnClass runs it on the default line first and the user's line second.
 */
#include "config/GnClassUser.h"

#include "config/ConfigField.h"

#define ROW(KEY, m) GN_CONFIG_FIELD(GnClassUser, KEY, m)
static const ConfigField<GnClassUser> kRows[] = {
    ROW("max_steps_queued", max_steps_queued), ROW("maxqueued", max_steps_queued),
    ROW("max_steps_idle", max_steps_idle),     ROW("maxidle", max_steps_idle),
    ROW("max_steps_running", max_steps_running), ROW("maxjobs", max_steps_running),
    ROW("max_total_tasks", max_total_tasks),
};
#undef ROW

bool GnClassUser::apply(const string& assignments, string& why) {
    int pos = 0;
    // The bound includes the length, so empty text and a trailing comma give one empty item, which
    // is skipped.
    while (pos <= assignments.length()) {
        int comma = assignments.find(',', pos);
        if (comma < 0) comma = assignments.length();
        string item = assignments.substr(pos, comma - pos);
        item.strip();
        pos = comma + 1;
        if (item.empty()) continue;
        const int eq = item.find('=');
        string key = eq < 0 ? item : item.substr(0, eq);
        key.strip();
        // An item without "=" gets no row and is refused like an unknown keyword; items before it
        // stay applied.
        const ConfigField<GnClassUser>* row = eq < 0 ? nullptr : config_field(kRows, key);
        if (!row) {
            why = "\"" + item + "\" is not a class-user limit";
            return false;
        }
        string value = item.substr(eq + 1);
        value.strip();
        if (!row->assign(*this, value, why)) return false;
    }
    return true;
}
