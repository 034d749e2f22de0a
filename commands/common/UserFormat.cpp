/*
 * Walks the leading run of % words, hands each name without its % to the check installed through
 * setCheckUserFormat, and gathers the codes for the caller. The check is one module-wide pointer,
 * so it must be set before a list is read. A refusal marks the result but does not stop the walk,
 * so one call reports every bad word.
 */
#include "commands/common/UserFormat.h"

#include "log/dprintf.h"

namespace {

CheckUserFormatFn check_user_format = nullptr;

}  // namespace

void setCheckUserFormat(CheckUserFormatFn check) { check_user_format = check; }

int GetUserFormatList(char*** cursor, int* chosen, int* chosen_count) {
    *chosen_count = 0;
    if (!cursor || !*cursor || !**cursor) return -1;
    int result = 0, count = 0;
    // The cursor is left on the first word without a %, where the caller can go on reading.
    for (char** word = *cursor; *word && (*word)[0] == '%'; *cursor = ++word) {
        const int stored = count < kUserFormatSlots ? count : kUserFormatSlots;
        int code = -1;
        const int rc = check_user_format ? check_user_format(*word + 1, chosen, stored, &code) : -1;
        if (rc == -1) {
            dprintfx(0x83, 15, 88,
                     "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
                     dprintf_command());
            result = -1;
        } else if (rc == -2) {
            dprintfx(0x83, 15, 85,
                     "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
                     dprintf_command());
            result = -1;
        }
        if (count < kUserFormatSlots) chosen[count] = code;
        ++count;
    }
    // Past the array a list always holds an unknown or repeated category and is refused already.
    *chosen_count = count < kUserFormatSlots ? count : kUserFormatSlots;
    return result;
}
