// Test doubles shared by the command and document-manager tests: AppCommand instances whose do
// and undo write to a log and fail on demand, and an observer that logs blackboard notices.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/equivalences/equivalences.h"
#include "runtime/core/failure.h"
#include "tests/support/runtimetesting.h"

namespace commandtesting {

struct Log {
    std::vector<std::string> steps;  // "do A", "undo B", ...
    std::vector<ObjRef> names;       // the commands, by their letter
    ObjRef failDo = kNullObject;     // this command raises 77 in DoIt
    ObjRef failUndo = kNullObject;   // this command raises 78 in UndoIt
    ObjRef failUndoToo = kNullObject;
};

inline Log& log() {
    static Log l;
    return l;
}

inline std::string letter(ObjRef command) {
    for (size_t i = 0; i < log().names.size(); ++i)
        if (log().names[i] == command) return std::string(1, static_cast<char>('A' + i));
    return "?";
}

inline void loggedDo(SelectorValue, ObjRef self) {
    if (self == log().failDo) {
        log().steps.push_back("fail do " + letter(self));
        raiseError(77, 1);
        return;
    }
    log().steps.push_back("do " + letter(self));
}

inline void loggedUndo(SelectorValue, ObjRef self) {
    if (self == log().failUndo || self == log().failUndoToo) {
        log().steps.push_back("fail undo " + letter(self));
        raiseError(self == log().failUndo ? 78 : 79, 1);
        return;
    }
    log().steps.push_back("undo " + letter(self));
}

// While alive, AppCommand instances log; make(n) gives n new ones named A, B, C ...
class LoggedCommands {
public:
    LoggedCommands()
        : fDo(cls::AppCommand, sel::Command::DoIt.value, reinterpret_cast<Method>(&loggedDo)),
          fUndo(cls::AppCommand, sel::Command::UndoIt.value, reinterpret_cast<Method>(&loggedUndo)) {
        log() = Log{};
    }
    ~LoggedCommands() { log() = Log{}; }
    ObjRef make() {
        fHeld.emplace_back(newCommand(cls::AppCommand, kNullObject, 0));
        log().names.push_back(fHeld.back().get());
        return fHeld.back().get();
    }

private:
    SlotPatch fDo;
    SlotPatch fUndo;
    std::vector<Retained> fHeld;
};

inline bool failsWith(int16_t code, auto call) {
    Failure f{};
    if (tryWithFailureFrame(call, &f)) return false;
    return f.code == code;
}

// The objects stored under "DictChanged" into a context that the observer watches.
inline std::vector<ObjRef> gNotices;
inline void noteNotice(SelectorValue, ObjRef, int32_t key, int32_t value) {
    if (ObjRef{key} == commandAtom(CommandAtom::DictChanged)) gNotices.push_back(ObjRef{value});
}

// An MEItem stands in for a view: its AddRange slot (two 32-bit words) hears the notices.
class Observer {
public:
    Observer()
        : fPatch(cls::MEItem, sel::MEItem::AddRange.value, reinterpret_cast<Method>(&noteNotice)),
          fObject(sendClass(sel::Object::New, cls::MEItem)) {
        gNotices.clear();
    }
    ObjRef get() const { return fObject.get(); }
    SelectorValue operation() const { return sel::MEItem::AddRange.value; }

private:
    SlotPatch fPatch;
    Retained fObject;
};

}  // namespace commandtesting
