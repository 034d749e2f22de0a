#ifndef GANTREL_LOG_LOCALMAILER_H
#define GANTREL_LOG_LOCALMAILER_H

// Mail to local users (administrators, reservation owners). The mail program is run directly,
// without a shell, with "-s subject" and the recipients as separate arguments, and reads the
// body on its standard input: GANTREL_MAIL_PROGRAM in the environment names it, else
// /usr/bin/mail (setMailProgram replaces it). With a spool directory set, each mail is written
// there as a file instead (used by the tests and by sites without a mailer).

#include <vector>

#include "util/string.h"

class LocalMailer {
public:
    LocalMailer() = default;
    void initialize(const string& recipients, const string& sender, const string& subject);
    void append_line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Sends the mail; 0 when handed over, -1 when it could not be.
    int send();

    const string& body() const { return body_; }

    // The mail program when neither the environment nor setMailProgram names another.
    static constexpr const char* kDefaultProgram = "/usr/bin/mail";
    static void setMailProgram(const char* path);
    static void setSpoolDirectory(const char* dir);  // null or "" sends through the program

private:
    std::vector<string> recipients_;
    string sender_;
    string subject_;
    string body_;
};

#endif
