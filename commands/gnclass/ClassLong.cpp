/*
 * Prints one class object as a block of labelled lines and holds the two text helpers that the
 * block needs. The record function reads attributes from the object by field number; small helpers
 * turn each value into text and send it with a message number to the log printer. Resources and
 * class users are walked with a first-field and a next-field, the class object itself keeping the
 * position. Joined list texts share one static buffer, so each must be printed before the next
 * list is joined. The lists themselves stay allocated until the whole record is out.
 */
#include "commands/gnclass/ClassLong.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/QueryCalls.h"
#include "commands/gnclass/ClassListing.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "util/ByteFormat.h"
#include "util/LimitFormat.h"
#include "util/cstr.h"
#include "util/string.h"

namespace {

// The last text handed out by strings_to_string. The next call frees it, so a caller can hold one
// result at a time.
char* joined = nullptr;

// A null value prints as an empty text, so unset string attributes can be passed straight through
// to the "%1$s" of the message.
void line(int number, const char* text, const char* value) { dprintfx(0x83, 7, number, text, value ? value : ""); }

// The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
// terminator.
string decimal(long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return string(buf);
}

// A field that the call leaves untouched reads as 0, which flagLine then shows as False.
int intField(Element* c, int field) {
    int v = 0;
    gn_get_data(c, field, &v);
    return v;
}

// Starts from -1, not 0 as intField does, so a limit that was not filled in stays distinct from a
// limit of 0.
long long int64Field(Element* c, int field) {
    long long v = -1;
    gn_get_data(c, field, &v);
    return v;
}

void intLine(Element* c, int number, const char* text, int field) {
    line(number, text, decimal(intField(c, field)).c_str());
}

void flagLine(Element* c, int number, const char* text, int field) {
    line(number, text, intField(c, field) ? "True" : "False");
}

void textLine(int number, const char* text, char* value, bool strip_quotes = false) {
    line(number, text, strip_quotes ? RemoveQuotes(value) : value);
}

// A list field's line; the list is kept in `lists` to be freed after the record.
void listLine(Element* c, int number, const char* text, int field, char** lists[], int& kept) {
    // strings_to_string copies the words, so the list could be freed at once; it is kept instead
    // and released with the others at the end of the record.
    char** list = nullptr;
    gn_get_data(c, field, &list);
    // Null lists are stored too, so `kept` counts the calls. The caller's array needs one place
    // for each call: the record makes seven calls and declares eight places.
    lists[kept++] = list;
    line(number, text, strings_to_string(list));
}

using PairFormat = string& (*)(string&, int64_t, int64_t);

// The two halves of a pair sit at neighbouring field numbers: 3716 reads 3716 and 3717 and passes
// them to the formatter in that order.
void pairLine(Element* c, int number, const char* text, int field, PairFormat format) {
    string value;
    format(value, int64Field(c, field), int64Field(c, field + 1));
    line(number, text, value.c_str());
}

// The amounts of these three resources are shown as byte sizes, others as plain numbers. Case is
// ignored in the comparison.
bool isMemory(const char* name) {
    for (const char* m : {"ConsumableMemory", "ConsumableVirtualMemory", "ConsumableLargePageMemory"})
        if (strcasecmp(name, m) == 0) return true;
    return false;
}

// "name(amount) " for each element of the walk from `first` to `next`.
void resourceLine(Element* c, int number, const char* text, int first, int next) {
    string value;
    // Null before the fetch, so an object with no such resource skips the loop and prints an empty
    // value.
    Element* r = nullptr;
    gn_get_data(c, first, &r);
    while (r) {
        char* name = nullptr;
        long long amount = 0;
        gn_get_data(r, 3000, &name);
        gn_get_data(r, 3002, &amount);
        string amount_text;
        if (name && isMemory(name))
            AbbreviatedByteFormat3(amount_text, amount);
        else
            amount_text = decimal(amount);
        // A resource "lic" with amount 4 adds "lic(4) "; without a name only "(4) " is added.
        value += name ? name : "";
        value += "(" + amount_text + ") ";
        std::free(name);
        // Cleared before the next fetch: if that stores nothing, the loop ends instead of printing
        // the same element again. The fetch asks the class object, not the element, for the next
        // one.
        r = nullptr;
        gn_get_data(c, next, &r);
    }
    line(number, text, value.c_str());
}

}  // namespace

const char* strings_to_string(char** list) {
    // The earlier result is gone from here on, so `list` must not point into it.
    std::free(joined);
    string text;
    // The words "a" and "b" give "a b ", with the trailing blank kept.
    for (char** w = list; w && *w; ++w) {
        text += *w;
        text += " ";
    }
    joined = static_cast<char*>(std::malloc(static_cast<size_t>(text.length()) + 1));
    // On failure `joined` is null, which the next call can pass to free; the literal returned here
    // is never freed.
    if (!joined) return "";
    std::memcpy(joined, text.c_str(), static_cast<size_t>(text.length()) + 1);
    return joined;
}

// With width 20 there is room for 15 characters of the name: "ops" gets 12 blanks, "User " and its
// 3 characters, 20 in all, while an 18-character name gets no blanks and keeps its first 15. A
// null name counts as empty.
char* pad_class_user_name(const char* user, int width) {
    if (!user) user = "";
    // A width below 5 gives no room for the name instead of a negative count; the result is then
    // "User " alone, longer than the width asked for.
    const int room = width - 5 > 0 ? width - 5 : 0;
    const int length = static_cast<int>(std::strlen(user));
    const int blanks = length < room ? room - length : 0;
    const int kept = length < room ? length : room;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(blanks + 5 + kept) + 1));
    if (!text) return nullptr;
    std::memset(text, ' ', static_cast<size_t>(blanks));
    std::memcpy(text + blanks, "User ", 5);
    std::memcpy(text + blanks + 5, user, static_cast<size_t>(kept));
    text[blanks + 5 + kept] = '\0';
    return text;
}

// Takes over `name` and `comment`, so both must come from malloc and the caller may not use them
// afterwards.
void DisplayClassLongRecord(Element* c, char* name, char* comment, int free_slots, int maximum_slots) {
    char** lists[8] = {};
    int kept = 0;
    char* ckpt_dir = nullptr;
    char* preempt_class = nullptr;
    char* start_class = nullptr;
    gn_get_data(c, 3715, &ckpt_dir);
    gn_get_data(c, 3740, &preempt_class);
    gn_get_data(c, 3741, &start_class);

    textLine(12, "=============== Class %1$s ===============\n", name);
    textLine(5, "                Name: %1$s\n", name);
    // This message takes an integer (%1$d), so it cannot go through line(), which passes a text.
    dprintfx(0x83, 7, 6, "            Priority: %1$d\n", intField(c, 3701));
    listLine(c, 7, "       Exclude_Users: %1$s\n", 3702, lists, kept);
    listLine(c, 8, "       Include_Users: %1$s\n", 3703, lists, kept);
    listLine(c, 13, "      Exclude_Groups: %1$s\n", 3704, lists, kept);
    listLine(c, 14, "      Include_Groups: %1$s\n", 3705, lists, kept);
    listLine(c, 82, "          Exclude_Mh: %1$s\n", 3759, lists, kept);
    listLine(c, 83, "          Include_Mh: %1$s\n", 3760, lists, kept);
    listLine(c, 10, "               Admin: %1$s\n", 3706, lists, kept);
    // The line appears only when the local cluster is known and has scale_across set; the pointer
    // is tested first.
    if (GnConfig::this_cluster && GnConfig::this_cluster->scale_across)
        flagLine(c, 84, "  Allow_Scale_Across: %1$s\n", 3761);
    intLine(c, 88, "            Max_node: %1$s\n", 3767);
    intLine(c, 19, "             Maxjobs: %1$s\n", 3711);
    resourceLine(c, 35, "Resource_requirement: %1$s\n", 3712, 3713);
    resourceLine(c, 76, "   Node Resource Req: %1$s\n", 3747, 3748);
    resourceLine(c, 85, "       Max Resources: %1$s\n", 3762, 3763);
    resourceLine(c, 86, "  Max Node Resources: %1$s\n", 3764, 3765);
    textLine(20, "       Class_comment: %1$s\n", comment, true);
    textLine(36, "      Class_ckpt_dir: %1$s\n", ckpt_dir);
    pairLine(c, 53, "          Ckpt_limit: %1$s\n", 3716, FormatTimeLimits);
    pairLine(c, 45, "    Wall_clock_limit: %1$s\n", 3718, FormatTimeLimits);
    pairLine(c, 63, "Def_wall_clock_limit: %1$s\n", 3745, FormatTimeLimits);
    pairLine(c, 46, "       Job_cpu_limit: %1$s\n", 3720, FormatTimeLimits);
    pairLine(c, 47, "           Cpu_limit: %1$s\n", 3722, FormatTimeLimits);
    pairLine(c, 48, "          Data_limit: %1$s\n", 3724, FormatByteLimits);
    pairLine(c, 77, "            As_limit: %1$s\n", 3749, FormatByteLimits);
    pairLine(c, 78, "         Nproc_limit: %1$s\n", 3751, FormatUnitLimits);
    pairLine(c, 79, "       Memlock_limit: %1$s\n", 3753, FormatByteLimits);
    pairLine(c, 80, "         Locks_limit: %1$s\n", 3755, FormatUnitLimits);
    pairLine(c, 81, "        Nofile_limit: %1$s\n", 3757, FormatUnitLimits);
    pairLine(c, 49, "          Core_limit: %1$s\n", 3726, FormatByteLimits);
    pairLine(c, 50, "          File_limit: %1$s\n", 3728, FormatByteLimits);
    pairLine(c, 51, "         Stack_limit: %1$s\n", 3730, FormatByteLimits);
    pairLine(c, 52, "           Rss_limit: %1$s\n", 3732, FormatByteLimits);
    intLine(c, 29, "                Nice: %1$s\n", 3734);
    line(30, "          Free_slots: %1$s\n", decimal(free_slots).c_str());
    line(31, "       Maximum_slots: %1$s\n", decimal(maximum_slots).c_str());
    intLine(c, 39, "     Max_total_tasks: %1$s\n", 3739);
    intLine(c, 61, " Max_proto_instances: %1$s\n", 3742);
    flagLine(c, 87, " Stripe_min_networks: %1$s\n", 3766);
    textLine(40, "       Preempt_class: %1$s\n", preempt_class);
    textLine(41, "         Start_class: %1$s\n", start_class);

    // The same first-and-next walk as in resourceLine, here over the class-user sub-stanzas with
    // fields 3743 and 3744.
    Element* sub = nullptr;
    gn_get_data(c, 3743, &sub);
    while (sub) {
        char* user = nullptr;
        gn_get_data(sub, 5000, &user);
        // A sub-stanza without a user name prints nothing, but the walk goes on to the next one.
        if (user) {
            char* padded = pad_class_user_name(user, 20);
            dprintfx(0x83, 7, 62, "%1$s: maxidle(%2$d) maxqueued(%3$d) maxjobs(%4$d) max_total_tasks(%5$d)\n",
                     padded ? padded : "", intField(sub, 5001), intField(sub, 5002), intField(sub, 5003),
                     intField(sub, 5004));
            std::free(padded);
            std::free(user);
        }
        sub = nullptr;
        gn_get_data(c, 3744, &sub);
    }

    // Freed only after the last line that shows them. free accepts null, so attributes that were
    // not set need no test.
    for (char* text : {name, comment, ckpt_dir, preempt_class, start_class}) std::free(text);
    for (int i = 0; i < kept; ++i) free_strings(lists[i]);
}
