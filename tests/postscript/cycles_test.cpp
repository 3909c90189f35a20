// Reference cycles that programs make among their dictionaries and arrays: freed with the
// executive when nothing outside holds them, kept whole while something does.
#include <gtest/gtest.h>

#include "interpretertesting.h"
#include "postscript/interpreter/cycles.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/core/memory.h"
#include "runtime/core/services.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using pstest::Interpreter;

namespace {

// Runs the program in a fresh executive, which is freed after it.
void runInFreshExecutive(const std::string& program) {
    Interpreter in;
    EXPECT_EQ(in.run(program), 0) << program;
}

// The live blocks that runs of the program in fresh executives leave behind, after a first run
// that makes whatever the process keeps for good (interned names, integers).
int32_t blocksLeftBy(const std::string& program, int32_t runs = 3) {
    runInFreshExecutive(program);
    const int32_t before = liveBlockCount();
    for (int32_t i = 0; i < runs; ++i) runInFreshExecutive(program);
    return liveBlockCount() - before;
}

// The live blocks that reads of the Type 1 program leave behind, after a first read.
int32_t blocksLeftByReading(const std::string& program, int32_t reads) {
    auto read = [&] {
        Retained stream(pstest::bytesStream(program));
        Retained font(readPostScriptFont(stream.get(), nullptr));
        EXPECT_NE(font.get(), kNullObject);
    };
    read();
    const int32_t before = liveBlockCount();
    for (int32_t i = 0; i < reads; ++i) read();
    return liveBlockCount() - before;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first file that the pattern's directory part (with one '*' for a version) holds.
std::filesystem::path installedFile(const std::string& parent, const std::string& rest) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::filesystem::path candidate = entry.path() / rest;
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

ObjRef entryOf(ObjRef dict, const char* key) {
    Retained name(namePoolIntern(cls::MName, key));
    if (!send(sel::OODict::HasKey, dict, name.get())) return kNullObject;
    return send(sel::OODict::ValueForKey, dict, name.get());
}

}  // namespace

// Every kind of cycle a program can make among dictionaries, arrays and procedures, kept by the
// executive's dictionaries, left on its stacks or dropped: the executive takes them all along.
TEST(ReferenceCycles, FreedWithTheExecutive) {
    const char* const programs[] = {
        "/d 1 dict def d /d d put",  // a dictionary holding itself
        "/a 1 array def a 0 a put",  // an array holding itself
        "currentdict /Me currentdict put",  // the user dictionary and all it holds
        "FontDirectory /Z FontDirectory put",  // the system dictionary's font directory
        "FontDirectory /Courier get dup /Me exch put",  // the default font, freed once replaced
        "/a 1 array def /b 1 array def a 0 b put b 0 a put",  // two arrays through each other
        "/d 1 dict def /a [ d ] def d /a a put",  // a dictionary and an array
        "/p { 1 } def /p load 0 /p load put",  // a procedure holding itself
        "/a 3 array def a 0 a 1 2 getinterval put",  // storage holding a view of itself
        "1 dict dup /bar 2 index put pop",  // a dropped dictionary
        "[ 0 ] dup 0 2 index put pop",  // a dropped array
        "[ 0 ] cvx dup 0 2 index put pop",  // a dropped procedure made of an array
        "StandardEncoding dup 0 2 index put pop",  // a dropped copy of the standard encoding
        "0 1 4999 { pop 1 dict dup /me 2 index put pop } for",  // many dropped, past a pruning
        "1 dict dup dup /me exch put",  // left on the operand stack
        "1 dict dup begin /me exch def",  // left on the dictionary stack
        "/d 1 dict def d d d put",  // a dictionary as its own key
    };
    for (const char* program : programs) EXPECT_EQ(blocksLeftBy(program), 0) << program;
}

// A cycle that something outside still holds when the executive goes stays whole and readable,
// and what it holds with it; once the holder lets go of it through a collection, it goes.
TEST(ReferenceCycles, KeptWhileHeldFromOutsideAndFreedAfter) {
    const std::string program = "currentdict /Me currentdict put /x 42 def /F 2 dict def F /U currentdict put F";
    runInFreshExecutive(program + " pop");
    const int32_t before = liveBlockCount();
    {
        Retained font;
        {
            Interpreter in;
            ASSERT_EQ(in.run(program), 0);
            font = Retained(operandAt(in.get(), 0));
        }
        const ObjRef user = entryOf(font.get(), "U");
        ASSERT_NE(user, kNullObject);
        EXPECT_EQ(entryOf(user, "Me"), user);
        EXPECT_EQ(entryOf(user, "F"), font.get());
        const ObjRef x = entryOf(user, "x");
        ASSERT_TRUE(isMemberOf(x, cls::XInteger));
        EXPECT_EQ(xIntegerValue(x), 42);
        // The executive's other dictionaries hold no cycle: they went with it.
        EXPECT_GT(liveBlockCount(), before);
        const ObjRef held = retain(font.get());
        font = Retained();
        releaseCollectingCycles(held);
    }
    EXPECT_EQ(liveBlockCount(), before);
}

// An object a caller holds that only garbage cycles held besides stays; the cycles go.
TEST(ReferenceCycles, AnElementHeldFromOutsideOutlivesItsCycle) {
    const std::string program = "currentdict /Me currentdict put /inner [ 7 (eight) ] def inner";
    runInFreshExecutive(program);
    const int32_t before = liveBlockCount();
    Retained inner;
    {
        Interpreter in;
        ASSERT_EQ(in.run(program), 0);
        inner = Retained(operandAt(in.get(), 0));
    }
    EXPECT_EQ(pstest::describe(inner.get()), "[7 (eight)]");
    inner = Retained();
    EXPECT_EQ(liveBlockCount(), before);
}

// What a run leaves that is not garbage is untouched while its executive lives, whatever other
// executives collect meanwhile: a later run finds its cycles as they were, and cycles a later run
// makes of what an earlier one left go with the executive too.
TEST(ReferenceCycles, LaterRunsOfALiveExecutiveKeepAndMakeCycles) {
    runInFreshExecutive("/x 1 dict def");
    const int32_t before = liveBlockCount();
    {
        Interpreter in;
        ASSERT_EQ(in.run("/d 2 dict def d /d d put d /n 5 put 1 dict dup /bar 2 index put pop /x 1 dict def"), 0);
        runInFreshExecutive("/e 1 dict def e /e e put");  // another executive freed between the runs
        ASSERT_EQ(in.run("d /d get /d get /n get"), 0);
        EXPECT_EQ(in.stack(), "5");
        ASSERT_EQ(in.run("currentdict /Me currentdict put x /x x put"), 0);
        runInFreshExecutive("1 dict pop");
        ASSERT_EQ(in.run("Me /x get /x get /Me known"), 0);
        EXPECT_EQ(in.stack(), "false");
    }
    EXPECT_EQ(liveBlockCount(), before);
}

// A collection that a run started from another run's progress poll makes (its executive freed
// with garbage cycles of its own) leaves the outer run's cycles alone, whether its dictionaries,
// an array or its operand stack hold them; they go with the outer executive.
TEST(ReferenceCycles, ACollectionFromAnotherRunsPollLeavesItsCyclesAlone) {
    static int32_t innerRuns = 0;
    innerRuns = 0;
    const FrameworkServices saved = frameworkServices();
    frameworkServices().pollProgress = [] {
        ++innerRuns;
        Interpreter inner;
        inner.run("currentdict /Me currentdict put 1 dict dup /me 2 index put pop");
    };
    runInFreshExecutive("1 dict pop");
    const int32_t before = liveBlockCount();
    {
        Interpreter in;
        EXPECT_EQ(in.run("/d 1 dict def d /d d put /keep 100 array def "
                         "0 1 99 { keep exch 1 dict dup dup /me exch put put } for "
                         "1 dict dup dup /me exch put 0 1 20000 { pop } for "
                         "/me get /me get length d /d get /d get length keep 50 get /me get /me get length"),
                  0);
        EXPECT_EQ(in.stack(), "1 1 1");
    }
    frameworkServices() = saved;
    EXPECT_GT(innerRuns, 0);
    EXPECT_EQ(liveBlockCount(), before);
}

// A procedure that holds itself and defines its name anew while it runs is held by its run only: a collection made
// meanwhile (from the poll, after the run that made it ended) leaves it whole, and it runs to its end.
// The run that lets go of it did not make it, so its end does not collect it: the test breaks its
// cycle at the end, so that nothing of it (its integers among it) is left to the tests that run
// after it in the same process. The test keeps its handle without a count, which would make the
// collection take it as held from outside.
TEST(ReferenceCycles, AProcedureRunningAfterItsLastNameWentStaysWhole) {
    static int32_t innerRuns = 0;
    innerRuns = 0;
    const FrameworkServices saved = frameworkServices();
    {
        Interpreter in;
        ASSERT_EQ(in.run("/p { /p 0 def 0 1 20000 { pop } for 42 null } def /p load 9 /p load put /p load"), 0);
        const ObjRef procedure = operandAt(in.get(), 0);
        ASSERT_EQ(in.run("pop"), 0);
        frameworkServices().pollProgress = [] {
            ++innerRuns;
            Interpreter inner;
            inner.run("1 dict dup /me 2 index put pop");
        };
        EXPECT_EQ(in.run("p 8 get"), 0);  // its last element is itself, pushed
        frameworkServices() = saved;
        EXPECT_GT(innerRuns, 0);
        EXPECT_EQ(Interpreter::firstError(), 0);
        EXPECT_EQ(in.stack(), "42 42");
        EXPECT_EQ(in.run("p"), 0);
        EXPECT_EQ(in.stack(), "0");
        if (HasFailure()) return;  // the procedure may have gone, and its handle with it
        Retained held(procedure);
        send(sel::Atom::PutAt, procedure, 9, 0);  // the element that holds it
    }
    EXPECT_EQ(findXInteger(20000), kNullObject);  // the procedure went, and its integers with it
}

// The font program's FontInfo that holds itself (as a damaged `/ItalicAngle 0 def` that loses
// its number stores the dictionary under it into itself) goes once the reader lets go of the
// font dictionary.
TEST(ReferenceCycles, AFontInfoHoldingItselfGoesWithTheRead) {
    const std::string program =
        "%!FontType1-1.0: Test\n20 dict begin /FontName /Test def /FontType 1 def /FontMatrix [0.001 0 0 0.001 0 0] "
        "def "
        "/FontBBox {0 0 500 700} def /Encoding StandardEncoding def "
        "/FontInfo 4 dict dup begin /ItalicAngle 0 def dup /Me exch def end def "
        "/Private 4 dict dup begin /lenIV -1 def end def /CharStrings 1 dict dup begin /.notdef <8B8B0D0E> def end def "
        "currentdict end dup /FontName get exch definefont pop\n";
    EXPECT_EQ(blocksLeftByReading(program, 3), 0);
}

// Real programs that make cycles: an installed interpreter's level 2 prologue, run as a program,
// and a Type 1 font whose FontInfo a one-byte change makes hold itself.
TEST(ReferenceCycles, RealProgramsLeaveNothingBehind) {
    const std::filesystem::path prologue = installedFile("/usr/share/ghostscript", "Resource/Init/gs_lev2.ps");
    const std::filesystem::path euro = installedFile("/usr/share/groff", "font/devps/freeeuro.pfa");
    if (prologue.empty() && euro.empty()) GTEST_SKIP() << "neither gs_lev2.ps nor freeeuro.pfa is installed";
    if (!prologue.empty()) {
        const std::string text = fileText(prologue);
        auto run = [&] {
            Interpreter in;
            in.run(text);  // the prologue ends early on operators the interpreter has not
        };
        run();
        const int32_t before = liveBlockCount();
        run();
        EXPECT_EQ(liveBlockCount(), before) << prologue;
    }
    if (!euro.empty()) {
        std::string text = fileText(euro);
        const size_t angle = text.find("/ItalicAngle 0 def");
        ASSERT_NE(angle, std::string::npos);
        text[angle + 13] = ' ';
        EXPECT_EQ(blocksLeftByReading(text, 1), 0) << euro;
    }
}
