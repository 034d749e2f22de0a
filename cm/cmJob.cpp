/*
 * Builds and destroys the job; its counts start from the header's initialisers.
 */
#include "cm/cmJob.h"

cmJob::cmJob() {}

cmJob::~cmJob() {}
