/*
 * Hands a vector routed on this stream over to the vector's own route.
 */
#include "stream/GnStream.h"

#include "util/GenericVector.h"

int GnStream::route(GenericVector& v) { return v.route(*this); }
