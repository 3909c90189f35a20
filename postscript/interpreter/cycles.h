// Reference cycles among the containers PostScript programs make.
//
// Objects are counted, so containers that hold each other (`/d 1 dict def d /d d put`, an array
// put into itself, `currentdict /Me currentdict put`) keep each other alive once nothing else
// holds them. The interpreter frees such cycles when an executive is freed: every run lists the
// containers it made (an executive's own dictionaries are listed by its start-up run), and once
// the executive has let go of what it held, a trial deletion over the listed containers that are
// still alive and every container they hold frees those that only the others hold.
//
// The containers are the interpreter's dictionaries (OODict: the keys and values of its entries),
// array storage (PSArray: every element it owns) and the views on it (SharedArray, XProc: their
// storage). From each container's count the collection takes away the references the others
// hold; a container with references left is held from outside (an operand of another run, a font
// dictionary a reader keeps, a Retained of the caller, an object of any other class) and stays,
// with every container it holds. The rest hold only each other: each is held once by the
// collection, their references to each other are cleared, and the collection's hold is given
// back, which frees them as usual. A container that is locked, saturated or not yet retained by
// anyone is never taken, and neither is what it holds. The time is in proportion to the
// containers listed and what they hold.
//
// The list holds no counts: a listed container that is freed before the collection is passed
// over (its handle is free, or holds another object, which is looked at like any other). The
// containers the collection keeps stay listed, so that a cycle whose outside holder lets go later,
// or that a later run of a live executive makes of them, is freed by a later collection.
#pragma once
#include "runtime/core/object.h"

#include <vector>

// Lists a container (or any object: others are passed over) for the next collection; not
// retained.
void listForCollection(ObjRef object);
// Moves the list of a run that ends onto the collection's list; list is empty after.
void listForCollection(std::vector<ObjRef>& list);
// Drops from list what the collection would pass over now (freed handles, objects that are no
// containers, repeats), keeping the order of the rest.
void pruneCollectionList(std::vector<ObjRef>& list);

// Frees the cycles among the listed containers and what they hold that nothing outside them holds,
// and lists again the containers it keeps. Answers the number of containers freed. A collection
// that the frees of another start does nothing (the outer one sees its list).
int32_t collectContainerCycles();
