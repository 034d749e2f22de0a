#ifndef GANTREL_LOG_GNEXCEPT_H
#define GANTREL_LOG_GNEXCEPT_H

// Fatal stops. The caller sets the file, line and exit switch, then calls gnexcept, which logs
// the message with where it came from and ends the process: with status 1 when the exit switch
// is set, else by abort().

extern const char* _gnexcept_File;
extern int _gnexcept_Line;
extern int _gnexcept_Exit;

[[noreturn]] void gnexcept(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define GN_EXCEPT(...)                 \
    do {                               \
        _gnexcept_File = __FILE__;     \
        _gnexcept_Line = __LINE__;     \
        _gnexcept_Exit = 1;            \
        gnexcept(__VA_ARGS__);         \
    } while (0)

// Assertion that stays in release builds: prints the condition text and stops.
[[noreturn]] void gn_assert_fail(const char* cond, const char* file, int line, const char* func);
#define GN_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : gn_assert_fail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
// The same with the printed text given apart from the condition, for the assertions whose text
// the system's messages fix.
#define GN_ASSERT_TEXT(cond, text) \
    ((cond) ? static_cast<void>(0) : gn_assert_fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// The system error log: one record per call, to syslog, or to a file set for tests (by
// setErrorLogFile, else by the environment's GANTREL_ERROR_LOG).
void OstrixErrorLog(unsigned identifier, const char* source, int line, const char* revision, const char* text);
void setErrorLogFile(const char* path);  // null returns to the default

#endif
