/*
 * Sets a command up and takes it down again. startCommand names the command, makes two printers,
 * makes one of them the default and checks the arguments; releaseCommandPrinters undoes the
 * printers and has to run before the process exits. The caller holds the printer pointers and
 * passes them by reference, while the return code is kept here as state of the whole process. The
 * remaining functions stand alone: fatal ends, clamps for listing numbers, the multicluster test
 * and pieces of usage and help text.
 */
#include "commands/common/CommandRoutines.h"

#include <cstdlib>

#include "api/CommandServices.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

int _rc = 0;

}  // namespace

int NLS_CommandLineCheck(int argc, char** argv, const char* name) {
    // A null argv stops the loop at once and counts as clean, whatever argc says.
    for (int i = 0; i < argc && argv; ++i) {
        const int rc = nls_verify_string(name, argv[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

void set_rc(int rc) { _rc = rc; }

int get_rc() { return _rc; }

void InternalErrors() {
    dprintfx(0x83, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", dprintf_command());
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(1);
}

void OutOfMemory() {
    dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", dprintf_command());
    std::exit(1);
}

int p_imax(int value, int cap) { return value < 0 ? 0 : (value < cap ? value : cap); }

// Keeps a negative value apart from a real zero: with cap 99, -7 gives -1, 0 gives 0 and 120 gives
// 99.
int z_imax(int value, int cap) { return value < 0 ? -1 : (value < cap ? value : cap); }

// A NaN fails both comparisons and comes out as cap.
double p_dmax(double value, double cap) { return value < 0.0 ? 0.0 : (value < cap ? value : cap); }

bool inMulticlusterEnvironment(bool scale_across) {
    GnCluster* local = GnConfig::this_cluster;
    GnMCluster* own = local && local->multicluster ? local->getMCluster() : nullptr;
    if (!own) return false;
    // Without scale_across the first operand is already true and the flags are not read. The
    // answer is stored before rel_ref because the record may not outlive the reference given back
    // there.
    const bool member = !scale_across || own->flagIsSet(GnMCluster::MAIN) || own->flagIsSet(GnMCluster::SCALE_ACROSS);
    own->rel_ref(__PRETTY_FUNCTION__);
    return member;
}

Printer* newCommandPrinter(FILE* fp, const char* name, uint64_t mask, const char* program) {
    Printer* p = new Printer(new PrinterToFile(fp, name, 0), mask);
    p->get_ref();
    Printer::catalog("gantr.cat", program, 0);
    return p;
}

void startCommand(int argc, char** argv, const char* name, SecondPrinter kind, Printer*& out, Printer*& second,
                  int refusal) {
    set_dprintf_command(name);
    second = kind == SecondPrinter::QUIET ? new Printer(new PrinterToFile("/dev/null", "a", 0), 1)
                                          : new Printer(new PrinterToStderr, 0x80000000ULL);
    second->get_ref();
    out = new Printer(new PrinterToStdout, 1);
    out->get_ref();
    Printer::catalog("gantr.cat", name, 0);
    // The default printer has to be in place before the argument check, or the refusal message
    // below would not reach standard output.
    Printer::setDefPrinter(out);
    if (NLS_CommandLineCheck(argc, argv, name) != 0) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 name);
        releaseCommandPrinters(out, second);
        std::exit(refusal);
    }
}

void printUsageStart(const char* name) {
    // The line is left open after the last bar, so the caller can print its own options and the
    // closing brace.
    dprintfx(0x83, 1, 41, "Usage: %1$s", name);
    dprintfx(0x83, 1, 44, " {", name);
    dprintfx(0x83, 1, 48, " -?", name);
    dprintfx(0x83, 1, 47, " |", name);
    dprintfx(0x83, 1, 46, " -H", name);
    dprintfx(0x83, 1, 47, " |", name);
    dprintfx(0x83, 1, 49, " -v", name);
    dprintfx(0x83, 1, 47, " |", name);
}

void printStandardOptionsHelp(const char* name) {
    dprintfx(D_ALWAYS, "\n");
    dprintfx(0x83, 1, 61, "Options:", name);
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(0x83, 1, 63, " -?  Provides a short usage message.", name);
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(0x83, 1, 62, " -H  Provides extended help information.", name);
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(0x83, 1, 119,
             " -v  Outputs the name of the command, release number, service level, service level date, and "
             "operating system used to build the command.",
             name);
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(0x83, 1, 66, " -q  Specifies quiet mode: print no messages other than error messages.", name);
}

void releaseCommandPrinters(Printer*& out, Printer*& err) {
    // The default goes first, so that no message can reach a printer whose last reference is
    // dropped below.
    Printer::setDefPrinter(nullptr);
    if (out) out->rel_ref();
    if (err) err->rel_ref();
    // The caller's own pointers become null, so a second call releases nothing twice.
    out = err = nullptr;
}
