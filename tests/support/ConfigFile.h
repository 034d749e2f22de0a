#ifndef GANTREL_TESTS_CONFIGFILE_H
#define GANTREL_TESTS_CONFIGFILE_H

// A configuration file in a temporary directory: load writes the text to it and puts it in force
// through the configuration reader, as a daemon reads its file (1 when read, 0 when refused and
// the configuration in force stays).

#include <fstream>
#include <string>

#include "config/GnConfig.h"
#include "support/TempDir.h"

class ConfigFile {
public:
    int load(const std::string& text) {
        std::ofstream(path()) << text;
        GnConfig::setConfigFile(path().c_str());
        GnConfigCM cfg;
        return cfg.read();
    }
    std::string path() const { return dir.file("gantrel.cfg"); }

private:
    TempDir dir;
};

#endif
