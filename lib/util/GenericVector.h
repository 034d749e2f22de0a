#ifndef GANTREL_UTIL_GENERICVECTOR_H
#define GANTREL_UTIL_GENERICVECTOR_H

// The abstract base of every growable array. Code that holds only the base can ask a vector
// for its size, route it on a stream and hand its contents over to another vector of the same
// element type. The stream is only named here, so the containers do not depend on it.

class GnStream;

class GenericVector {
public:
    virtual ~GenericVector() {}
    virtual int size() const = 0;
    // A vector without a stream form writes and reads nothing and succeeds.
    virtual int route(GnStream&) { return 1; }
    // Hands this vector's contents to the target (same element type); see SimpleVector.
    virtual void assign(GenericVector* target) = 0;
};

#endif
