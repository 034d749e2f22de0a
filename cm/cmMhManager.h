#ifndef GANTREL_CM_CMMHMANAGER_H
#define GANTREL_CM_CMMHMANAGER_H

// cmMhManager: the torus bridge manager, made by the configuration on torus systems: the tables
// of partitions and components read from the control system, and the torus job counts.

// Filled by the torus work.
class cmMhManager {
public:
    cmMhManager() = default;
    virtual ~cmMhManager() = default;
    cmMhManager(const cmMhManager&) = delete;
    cmMhManager& operator=(const cmMhManager&) = delete;
};

#endif
