#ifndef GANTREL_TESTS_CMRECORDS_H
#define GANTREL_TESTS_CMRECORDS_H

// Frees the central manager's records that live for the whole process, so that a test leaves
// none behind: the user and group records of the process-wide trees with their class-user and
// group-class records, and the class records of a process object's class tree. The class-user
// and group-class records point at class records: forget the accounts first.

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"

inline void forgetAccountRecords() { cm::forgetAccountRecords(); }

inline void forgetClassRecords(cm& process) {
    BTreeManager<ClassRec, char>::PathList own(0, 5);
    while (ClassRec* c = static_cast<ClassRec*>(process.classpath.path.locate_first(own))) {
        process.classpath.path.delete_element(own);
        delete c;
    }
}

#endif
