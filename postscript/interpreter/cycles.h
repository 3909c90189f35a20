// Reference cycles among the containers PostScript programs make.
//
// Objects are counted, so containers that hold each other (`/d 1 dict def d /d d put`, an array
// put into itself, `currentdict /Me currentdict put`) keep each other alive once nothing else
// holds them. A collection frees such cycles: from a set of containers, a trial deletion over
// them and every container they hold frees those that only the others hold. Each run lists the
// containers it makes and collects among them when it ends (what it made and dropped); an
// executive hands what it holds (its dictionaries, the contents of its stacks) to a collection
// when it is freed; a caller that took a container out of a run and lets go of it may hand it
// over too (the Type 1 reader does with the font dictionary). The containers an owner reaches are
// named before it lets go, and looked at after the frees, so that everything no cycle holds is
// freed by counting as before and the collection sees only what survived.
//
// The containers are the interpreter's dictionaries (OODict: the keys and values of its entries),
// array storage (PSArray: every element it owns) and the views on it (SharedArray, XProc: their
// storage). From each container's count the collection takes away the references the others hold; a
// container with references left is held from outside (an operand of another run, a font dictionary
// a reader keeps, a Retained of the caller, an object of any other class) and stays, with every
// container it holds. The rest hold only each other: each is held once by the collection, their
// references to each other are cleared, and the collection's hold is given back, which frees them
// as usual. A container that is locked, saturated or not yet retained by anyone is never taken, and
// what it holds counts as held from outside. When the references found to a container pass its
// count (counts that are not exact), nothing is freed. The time is in proportion to the containers
// given and what they hold. A collection started from the frees of another (an executive among the
// garbage) works on its own set: what the outer one frees, it holds until it is done.
#pragma once
#include "runtime/core/object.h"

#include <span>
#include <vector>

// Drops from list what a collection would pass over now (freed handles, objects that are no
// containers, repeats), keeping the order of the rest.
void pruneCollectionList(std::vector<ObjRef>& list);

// Every container the roots hold, directly or through others, with the roots that are
// containers, each once (not retained). Taken before an owner lets go, it names what a collection
// after the frees looks among: whatever no cycle holds is freed by counting first.
std::vector<ObjRef> containersReachableFrom(std::span<const ObjRef> roots);

// Frees the cycles among the seeds and every container they hold that nothing outside them holds.
// Seeds need not be alive or containers (a freed handle is passed over; one made anew since is
// looked at as what it is now). Answers the number of containers freed.
int32_t collectContainerCycles(std::span<const ObjRef> seeds);

// Gives up the caller's reference to object and frees the cycles that then hold only themselves.
void releaseCollectingCycles(ObjRef object);
