#ifndef GANTREL_TESTS_PRINTERSWAP_H
#define GANTREL_TESTS_PRINTERSWAP_H

// Replacing the default printer while another thread uses it: the replaced printers must stay
// alive until that thread is done with them, and none may be released twice.

#include <atomic>
#include <functional>
#include <thread>

#include "log/Printer.h"

// Counts the lines written to it and the printers of its kind that were deleted.
class CountingPrinter : public Printer {
public:
    CountingPrinter(uint64_t flags, std::atomic<long>& lines, std::atomic<int>& deleted)
        : Printer(flags), lines_(lines), deleted_(deleted) {}
    ~CountingPrinter() override { ++deleted_; }

protected:
    int write(const char*, size_t len) override {
        ++lines_;
        return static_cast<int>(len);
    }

private:
    std::atomic<long>& lines_;
    std::atomic<int>& deleted_;
};

struct PrinterSwapResult {
    long uses = 0;    // how often `use` ran
    long lines = 0;   // lines the printers received
    int made = 0;     // printers installed
    int deleted = 0;  // printers deleted once the default was detached
};

// Installs `rounds` new default printers of `flags`, one after the other, while another thread
// runs `use` over and over; then detaches the default and waits for that thread. The default is
// never empty while `use` runs.
inline PrinterSwapResult replaceDefaultPrinterWhile(uint64_t flags, int rounds, const std::function<void()>& use) {
    std::atomic<long> lines{0};
    std::atomic<int> deleted{0};
    std::atomic<long> uses{0};
    std::atomic<bool> stop{false};
    Printer::setDefPrinter(new CountingPrinter(flags, lines, deleted));
    std::thread user([&] {
        while (!stop) {
            use();
            ++uses;
        }
    });
    while (uses == 0) std::this_thread::yield();
    for (int i = 0; i < rounds; ++i) Printer::setDefPrinter(new CountingPrinter(flags, lines, deleted));
    stop = true;
    user.join();
    Printer::setDefPrinter(nullptr);
    return PrinterSwapResult{uses.load(), lines.load(), rounds + 1, deleted.load()};
}

#endif
