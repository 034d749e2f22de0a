#include "cm/cmMcmManager.h"

McmManager* cmMcmManager::allocMcmMgr() { return new cmMcmManager(); }
