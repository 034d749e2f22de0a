#ifndef GANTREL_TESTS_CAPTUREPRINTER_H
#define GANTREL_TESTS_CAPTUREPRINTER_H

// A printer that keeps every line it is given, installed as the default printer for the
// lifetime of the object. Tests read the log through it.

#include <mutex>
#include <string>
#include <vector>

#include "log/Printer.h"

class CapturePrinter : public Printer {
public:
    explicit CapturePrinter(uint64_t flags) : Printer(flags) {}
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    std::string all() {
        std::lock_guard<std::mutex> g(m_);
        std::string r;
        for (auto& l : lines_) r += l;
        return r;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        lines_.clear();
    }

protected:
    int write(const char* text, size_t len) override {
        std::lock_guard<std::mutex> g(m_);
        lines_.emplace_back(text, len);
        return static_cast<int>(len);
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Installs a CapturePrinter as the default printer and restores "no printer" afterwards.
class ScopedCapture {
public:
    explicit ScopedCapture(uint64_t flags) : p_(new CapturePrinter(flags)) {
        p_->get_ref();
        Printer::setDefPrinter(p_);
    }
    ~ScopedCapture() {
        Printer::setDefPrinter(nullptr);
        p_->rel_ref();
    }
    CapturePrinter& operator*() { return *p_; }
    CapturePrinter* operator->() { return p_; }

private:
    CapturePrinter* p_;
};

#endif
