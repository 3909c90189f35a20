// A path engine for tests: it answers from its fields and records what it was asked. Declaring
// one installs it in the engine table; it leaves the table as it found it when it goes.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "geometry/paths/engine.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/core/failure.h"

class FakePathEngine {
public:
    std::vector<ObjRef> fed;       // paths fed to sets, in order
    std::vector<uint16_t> depths;  // nesting depth by contour index
    std::set<int32_t> turned;      // contours whose orientation the nesting rule turned
    int sets = 0, freed = 0, nestingAsked = 0;
    bool failNesting = false;  // the nesting question raises 8200
    // A walk of a set reports one curve with these controls (ending at the origin).
    bool emitCurve = false;
    FixedPoint c1{}, c2{};
    // With echo, a set gives back copies of the paths fed to it (selected when asked), and a refit
    // answers the same set as its copy; failRefit makes a refit raise 8200.
    bool echo = false, failRefit = false;
    std::vector<Fixed> refitTolerances, joinDistances;
    std::vector<Retained> echoed;  // with echo, a copy of each path fed
    int stagedRefits = 0, setsFreed = 0, contoursTested = 0;

    FakePathEngine() : fSaved(pathEngineTable()) {
        current() = this;
        PathEngine& t = pathEngineTable();
        t.present = true;
        t.newPathSet = [] {
            ++current()->sets;
            return reinterpret_cast<PathSet*>(current());
        };
        t.feedPathToPathSet = [](PathSet*, ObjRef path) {
            current()->fed.push_back(path);
            if (current()->echo) current()->echoed.emplace_back(send(sel::Object::Copy, path));
            return int32_t{1};
        };
        t.freeAllPathSets = [](int32_t) noexcept { ++current()->freed; };
        t.buildContourNestingTree = [](PathSet*) {};
        t.getContourNesting = [](PathSet*, int32_t index, uint16_t& depth) {
            FakePathEngine& e = *current();
            ++e.nestingAsked;
            if (e.failNesting) {
                raiseError(8200, 0);
                return false;
            }
            depth = e.depths.at(static_cast<size_t>(index));
            return e.turned.count(index) != 0;
        };
        // Every entry that takes a set answers for the fake, never the installed engine.
        t.pathSetToPath = [](PathSet*, ObjRef list, bool select) {
            if (!current()->echo) return;
            for (const Retained& path : current()->echoed) {
                ObjRef copy = send(sel::Object::Copy, path.get());
                forEachNode(copy, [](NodeVisit* v, void* on) {
                    const bool s = *static_cast<bool*>(on);
                    v->points[1].flags = static_cast<uint16_t>(s ? (v->points[1].flags | 1) : (v->points[1].flags & ~1));
                    v->changed = 1;
                    return false;
                }, &select);
                send(sel::Atom::Append, list, copy);
            }
        };
        t.testPathSetContours = [](PathSet*, bool, bool) {
            ++current()->contoursTested;
            return false;
        };
        t.freePathSet = [](PathSet*) { ++current()->setsFreed; };
        t.refitPathSet = [](PathSet* set, Fixed tolerance, Fixed, int32_t, bool, bool) {
            current()->refitTolerances.push_back(tolerance);
            if (current()->failRefit) {
                raiseError(8200, 0);
                return static_cast<PathSet*>(nullptr);
            }
            return set;
        };
        t.refitPathSetInStages = [](PathSet* set, StagedRefitOptions) {
            ++current()->stagedRefits;
            return set;
        };
        t.joinOpenPaths = [](ObjRef, Fixed distance, bool, bool) { current()->joinDistances.push_back(distance); };
        t.simplifyThreeSegmentContours = [](PathSet*) {};
        t.walkPathSet = [](PathSet*, PathWalker& w) {
            const FakePathEngine& e = *current();
            if (e.emitCurve) w.curve(e.c1.x, e.c1.y, e.c2.x, e.c2.y, 0, 0, &w);
        };
    }
    ~FakePathEngine() {
        pathEngineTable() = fSaved;
        current() = nullptr;
    }
    FakePathEngine(const FakePathEngine&) = delete;
    FakePathEngine& operator=(const FakePathEngine&) = delete;

private:
    static FakePathEngine*& current() {
        static FakePathEngine* engine = nullptr;
        return engine;
    }
    PathEngine fSaved;
};
