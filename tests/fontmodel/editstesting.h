// A character with every part the edits touch, in a font of a document with its manager: two
// contours, a reference, two template images, guides, an origin, a width and a hint set, with
// test doubles of the hint services and of the editor views that record what they are asked.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/model/tagged.h"
#include "fonttesting.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hintservices.h"
#include "geometry/editing/hitnames.h"
#include "hinting/model/hintset.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/io/database.h"
#include "tests/support/runtimetesting.h"

namespace chareditstesting {

using namespace fonttesting;

// ---- Hint services that answer from their fields and log what they are asked ----

class FakeHints {
public:
    int32_t selectedHints = 0;    // countSelectedHints answers this
    bool hintsSelected = false;   // getHintsIfSelected answers the holder
    bool zoneHit = false, hintHit = false;
    // One entry for each logged call, in the order the calls came, so tests can check the sequence
    // as well as the content.
    std::vector<std::string> calls;

    // The whole service table is saved before a single entry is replaced. The lambdas have no
    // captures and reach this object through current(), which is therefore set first.
    FakeHints() : fSaved(hintServices()) {
        current() = this;
        HintServices& h = hintServices();
        h.countSelectedHints = [](ObjRef, FixedRect* bounds, int32_t) {
            // The bounds are written only when the caller passed a rectangle and the count is not
            // zero; they are then the unit square, whatever hints the character has.
            if (bounds && current()->selectedHints) *bounds = FixedRect{0, 0, kFixedOne, kFixedOne};
            return static_cast<uint16_t>(current()->selectedHints);
        };
        // Behaves as if no hint were selected: the copy keeps everything, and a null hint set
        // gives null.
        h.copyWithoutSelectedHints = [](ObjRef hints) {
            return hints == kNullObject ? kNullObject : ObjRef{send(sel::Object::Copy, hints)};
        };
        h.setHintState = [](ObjRef, int32_t state) { log("state " + std::to_string(state)); };
        h.withdrawHintStems = [](ObjRef) { log("withdraw"); };
        h.registerHintStems = [](ObjRef) { log("register"); };
        h.getHintsIfSelected = [](ObjRef ch) {
            return current()->hintsSelected ? tagObject(ch, tag::Hints) : kNullObject;
        };
        // Really transforms the hint set and logs nothing, so its effect is to be looked for in
        // the character and not in calls.
        h.transformHintLists = [](ObjRef hints, const TransformRecord* m) { send(sel::Atom::Transform, hints, m); };
        h.swapHintEdges = [](ObjRef, int32_t part, int32_t) { log("swap " + std::to_string(part)); };
        // Moving hints shows in the hint set's settings word.
        h.moveSelectedHints = [](ObjRef ch, Fixed dx, Fixed dy) {
            log("move hints " + formatUnits(dx) + "," + formatUnits(dy));
            const ObjRef set = tagObject(ch, tag::Hints);
            // Adding one makes a move visible to a comparison of the character's contents. A
            // character without a hint set gets only the log entry.
            if (set != kNullObject) send(sel::CharHint::SetSettings, set, hintSettingsOf(set) + 1);
        };
        h.moveCharacterZoneEdges = [](ObjRef, Fixed dy) { log("move zones " + formatUnits(dy)); };
        // The hit record is filled only when hintHit is set; on a miss it stays as the caller left
        // it.
        h.hitTestHints = [](ObjRef, const FixedRect*, int32_t, HitRecord* hit) {
            if (!current()->hintHit) return false;
            *hit = HitRecord{hitKindOfTag(tag::Hints), 3, 0, 0};
            return true;
        };
        // Answers from zoneHit alone and leaves the hit record untouched in either case.
        h.hitTestZoneEdges = [](ObjRef, const FixedRect*, int32_t, int32_t, HitRecord*) { return current()->zoneHit; };
    }
    // Puts the saved table back before clearing the pointer, because the replaced entries cannot
    // run without a current object.
    ~FakeHints() {
        hintServices() = fSaved;
        current() = nullptr;
    }
    // A copy would restore the table and clear the pointer when it was destroyed, while the first
    // object was still in use.
    FakeHints(const FakeHints&) = delete;
    FakeHints& operator=(const FakeHints&) = delete;

    static void log(const std::string& s) { current()->calls.push_back(s); }

private:
    // Holds the one object that the lambdas report to. Two at the same time would not work: the
    // second takes over the pointer, and its end leaves it null for the first.
    static FakeHints*& current() {
        static FakeHints* fake = nullptr;
        return fake;
    }
    HintServices fSaved;
};

// ---- Editor views that record their calls ----

class FakeViews {
public:
    bool outlineHit = false;
    std::vector<std::string> calls;

    // Works like FakeHints, with the editor view hooks saved and replaced as one table.
    FakeViews() : fSaved(editorViewHooks()) {
        current() = this;
        EditorViewHooks& v = editorViewHooks();
        // On a hit the record always names contour-independent fixed values under the outline's
        // hit kind, so tests do not depend on the position they ask about.
        v.hitTestOutline = [](ObjRef, const FixedRect*, int32_t, int32_t, int32_t, HitRecord* hit) {
            if (!current()->outlineHit) return false;
            *hit = HitRecord{outlineHitKind(), 1, 1, 0};
            return true;
        };
        // Logging both ends lets a test check that the marks and lines are drawn between them.
        v.beginMarkDrawing = [] { log("begin"); };
        v.endMarkDrawing = [] { log("end"); };
        v.drawPointMarker = [](int32_t kind, Fixed x, Fixed y, int32_t) {
            log("mark " + std::to_string(kind) + " " + formatUnits(x) + "," + formatUnits(y));
        };
        v.drawMarkLine = [](Fixed x0, Fixed y0, Fixed x1, Fixed y1, int32_t) {
            log("line " + formatUnits(x0) + "," + formatUnits(y0) + " " + formatUnits(x1) + "," + formatUnits(y1));
        };
        // Reports an empty area, as nothing is drawn; the log shows only that the drag was asked
        // for, not with which arguments.
        v.drawOutlineForDrag = [](ObjRef, int32_t, PointReference, const TransformRecord*, int32_t, FixedRect* area,
                                  int32_t) {
            log("outline drag");
            *area = emptyFixedRect;
        };
    }
    ~FakeViews() {
        editorViewHooks() = fSaved;
        current() = nullptr;
    }
    FakeViews(const FakeViews&) = delete;
    FakeViews& operator=(const FakeViews&) = delete;

    static void log(const std::string& s) { current()->calls.push_back(s); }

private:
    static FakeViews*& current() {
        static FakeViews* fake = nullptr;
        return fake;
    }
    EditorViewHooks fSaved;
};

// ---- The character ----

inline ObjRef templateImage(int x0, int y0, int x1, int y1, bool selected) {
    const FixedRect r{U(x0), U(y0), U(x1), U(y1)};
    ObjRef b = sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &r);
    // The format word carries the selection here: 1 for a selected image, 0 for one that is not.
    send(sel::Bitmap::SetFormat, b, static_cast<uint16_t>(selected ? 1 : 0));
    return b;
}

// Sets up the character 'A' with selected and unselected parts side by side, so that an edit of
// the selection can be checked both for what it changes and for what it must leave alone. Commands
// run through a real manager and can be undone and redone.
class EditsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        internCommandAtoms();
        loadHitKindNames();
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        font = Retained(newOutlineFont());
        send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
        // Uncounted, since the document already holds the font and a second counted link would
        // close a cycle.
        send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
        putLong(font.get(), tag::Ascent, 0, 700);
        putLong(font.get(), tag::Descent, 0, 200);
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
        // 'B' is filled before 'A' refers to it, so the reference has an outline with known bounds
        // behind it.
        squareCharacter(font.get(), 'B', 300, 300, 50);
        ch = characterOf(font.get(), 'A');
        // Contour 0: a square whose node 1 is selected; contour 1: an open stroke, unselected.
        using editingtesting::NodeDesc;
        editingtesting::addMember(outline(), editingtesting::contour({{0, 0}, {0, 100, 0, 0, 0, 0, kPointSelected},
                                                                      {100, 100}, {100, 0}},
                                                                     true));
        editingtesting::addMember(outline(), editingtesting::contour({{200, 0}, {250, 50}}, false));
        editingtesting::addMember(outline(), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(),
                                                       static_cast<const TransformRecord*>(nullptr), 'B'));
        ObjRef list = newList();
        // The first image is selected and the second is not.
        send(sel::Atom::Append, list, templateImage(0, 200, 9, 209, true));
        send(sel::Atom::Append, list, templateImage(20, 220, 29, 229, false));
        putNewObject(ch, tag::Pixels, 0, list);
        ObjRef guides = sendClass(sel::Object::New, cls::Guidelines);
        // The guide at 400 is horizontal (true) and the one at -50 vertical (false).
        send(sel::Guidelines::AddGuide, guides, U(400), true);
        send(sel::Guidelines::AddGuide, guides, U(-50), false);
        putNewObject(ch, tag::Guides, 0, guides);
        setTaggedPoint(ch, tag::Origin, 0, FixedPoint{U(10), U(5)});
        putFixed(ch, tag::Width, 0, U(500));
        // The fixture puts no hint set in itself and relies on the character having one. If it is
        // missing, the fatal failure here keeps the test body from running.
        ASSERT_NE(tagObject(ch, tag::Hints), kNullObject);
    }

    ObjRef outline() const { return characterOutline(ch); }
    ObjRef templates() const { return taggedObjectOf(ch, tag::Pixels, cls::MList); }
    ObjRef m() const { return manager.get(); }

    // The character and everything it holds as the database writer writes them.
    std::string bytes() const {
        // The stream is in memory, so two results can be compared directly, for example from
        // before an edit and after its undo; this covers held objects as well as the character's
        // own values.
        Retained filter(newObjectFilter("Zib4"));
        Retained heap(newHeapStream());
        writeDatabaseRoot(filter.get(), ch, heap.get());
        return contents(heap.get());
    }
    // What the character holds, as text (for messages).
    std::string text() const { return describe(ch); }

    void perform(ObjRef command) { send(sel::DocMan::PerformCommand, m(), command); }
    // Commands are undone on the manager's own stack, or with characterContext on the stack of the
    // character's own context, where a committed EDictCommand goes.
    void undo(bool characterContext = false) { inContext(characterContext, sel::DocMan::Undo); }
    void redo(bool characterContext = false) { inContext(characterContext, sel::DocMan::Redo); }
    // Sends the step to the manager, either as things stand or with the character's context on
    // top, so that the step finds that context's stack.
    void inContext(bool characterContext, Selector<void()> step) {
        if (!characterContext) {
            send(step, m());
            return;
        }
        // Makes sure the context exists before it is pushed; the release at the end matches this
        // call, as the pop matches the push.
        send(sel::ZibDocMan::GetDocumentContext, m(), ch);
        send(sel::ZibDocMan::PushDocumentContext, m(), ch);
        send(step, m());
        send(sel::ZibDocMan::PopDocumentContext, m());
        // The context stays as long as its history can undo something, so a later undo or redo
        // through here can still find it.
        send(sel::ZibDocMan::ReleaseDocumentContext, m(), ch);
    }

    // The two fakes come first among the members, so they are installed before SetUp runs and stay
    // in place until the font, manager and document have been released.
    FakeHints hints;
    FakeViews views;
    Retained document;
    Retained manager;
    Retained font;
    // A plain reference without a count of its own; it relies on the font above being held for the
    // length of the test.
    ObjRef ch = kNullObject;
};

inline int32_t kindOf(int32_t tag) { return hitKindOfTag(tag); }

}  // namespace chareditstesting
