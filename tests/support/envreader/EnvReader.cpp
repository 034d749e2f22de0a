// Reads the three environment variables that name files and programs, as the master does: the
// configuration file (GANTR_CONFIG), the error log (GANTREL_ERROR_LOG) and the mail program
// (GANTREL_MAIL_PROGRAM). It prints the configuration file it would read ("config <path>"),
// writes one error-log entry and sends one mail to the user given as its argument; the test
// sees from the files they name whether the variables were used. Its log lines go to standard
// error.

#include <cstdio>

#include "config/GnConfig.h"
#include "log/LocalMailer.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

int main(int argc, char** argv) {
    Printer::setDefPrinter(new GnPrinter(D_ALWAYS, new PrinterToStderr));
    std::printf("config %s\n", GnConfig::configFile());
    std::fflush(stdout);
    OstrixErrorLog(0x1, "envreader", __LINE__, "", "probe entry");
    LocalMailer mail;
    mail.initialize(string(argc > 1 ? argv[1] : "root"), string(), string("probe"));
    mail.append_line("probe mail");
    mail.send();
    return 0;
}
