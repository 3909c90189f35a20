// The interpreter: tokens to values, the executive's run, the standard operators and their errors.
#include <gtest/gtest.h>

#include "platform/base/tbxmemory.h"

#include "interpretertesting.h"
#include "tests/support/runtimetesting.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/graphicsops.h"
#include "postscript/values.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"

using pstest::Interpreter;

namespace {

struct Program {
    const char* text;
    const char* stack;     // the operand stack afterwards, bottom first
    int32_t swallowed;     // the first error swallowed on the way, 0 for none
};

// The plain executive and the graphics executive perform the standard operators alike: every
// program runs in both. (EPSXecutive adds operators of its own under short names the programs use.)
constexpr ClassId kExecutiveClasses[] = {cls::Xecutive, cls::MGXecutive};

void expectPrograms(std::initializer_list<Program> programs) {
    for (const Program& p : programs) {
        for (const ClassId id : kExecutiveClasses) {
            Interpreter in(id);
            EXPECT_EQ(in.run(p.text), 0) << p.text << " in " << classNameOf(id);
            EXPECT_EQ(in.stack(), p.stack) << p.text << " in " << classNameOf(id);
            EXPECT_EQ(Interpreter::firstError(), p.swallowed) << p.text << " in " << classNameOf(id);
        }
    }
}

// Each program as it is, as the elements of a procedure, and bound (the operators themselves in
// the procedure): the same stack and error every time, in every executive.
void expectProgramsInEveryForm(std::initializer_list<Program> programs) {
    for (const Program& p : programs) {
        const std::string text = p.text;
        for (const std::string& form : {text, "{ " + text + " } exec", "{ " + text + " } bind exec"}) {
            for (const ClassId id : kExecutiveClasses) {
                Interpreter in(id);
                EXPECT_EQ(in.run(form), 0) << form << " in " << classNameOf(id);
                EXPECT_EQ(in.stack(), p.stack) << form << " in " << classNameOf(id);
                EXPECT_EQ(Interpreter::firstError(), p.swallowed) << form << " in " << classNameOf(id);
            }
        }
    }
}

TEST(Interpreter, NumberTokens) {
    expectPrograms({
        {"2.0 2.5 1e3 -4 +5", "2 2.5 1000 -4 5", 0},
        {"- + .", "0 0 0", 0},
        {"1.5-3 1e400 2147483648 -2147483648", "1.5 inf 2.14748e+09 -2147483648", 0},
        {"16#FF 2#101 36#z", "255 5 35", 0},
        {"1e 1.e5 .5", "100000 0.5", 1004},
    });
}

TEST(Interpreter, StackOperators) {
    expectPrograms({
        {"1 2 3 3 copy", "1 2 3 1 2 3", 0},
        {"1 2 0 copy", "1 2", 0},
        {"1 2 exch 3 dup", "2 1 3 3", 0},
        {"1 2 3 1 index", "1 2 3 2", 0},
        {"1 2 3 3 1 roll", "3 1 2", 0},
        {"1 2 3 3 -1 roll", "2 3 1", 0},
        {"1 2 3 3 7 roll", "3 1 2", 0},
        {"1 2 3 4 5 5 0 roll 1 7 roll", "1 2 3 4 5", 0},
        {"1 2 3 3 65536 roll", "1 2 3", 0},  // the shift is taken as 16 bits
        {"1 mark 2 3 counttomark", "1 mark 2 3 2", 0},
        {"1 mark 2 3 cleartomark", "1", 0},
        {"1 2 3 count", "1 2 3 3", 0},
        {"pop", "", 1002},
        {"1 exch", "", 1002},
        {"1 0 0 roll", "", 1000},
        {"1 2 3 5 1 roll", "", 1002},
        {"counttomark", "", 1007},
        {"1 -1 copy", "", 1002},
    });
}

TEST(Interpreter, Arithmetic) {
    expectPrograms({
        {"3 2 div 4 2 div 7 2 idiv -7 2 idiv -7 2 mod 7 -2 idiv", "1.5 2.0 3 -3 -1 -3", 0},
        {"2147483647 1 add -2147483648 1 sub 65536 65536 mul", "-2147483648 2147483647 0", 0},
        {"-2147483648 -1 idiv -2147483648 -1 mod -2147483648 neg -2147483648 abs",
         "-2147483648 0 -2147483648 -2147483648", 0},
        {"1 0 idiv", "", 1003},
        {"1 0 mod", "", 1003},
        {"1.5 2 idiv", "", 1003},
        {"1 (a) add", "", 1003},
        {"1 2.5 add 2 0.5 mul 3 1.5 sub", "3.5 1.0 1.5", 0},
        {"-1.5 floor -1.5 ceiling -1.5 round -1.5 truncate -0.5 round", "-2.0 -1.0 -1.0 -1.0 0.0", 0},
        {"-3 abs 3 neg 7 floor", "3 -3 7", 0},
        {"4 sqrt 2 10 exp 100 log 1 0 atan 0 -1 atan", "2.0 1024.0 2.0 90.0 180.0", 0},
        {"0 1 atan -1 0 atan", "0.0 270.0", 0},
    });
}

TEST(Interpreter, ComparisonAndLogic) {
    expectPrograms({
        {"1 1.0 eq (abc) (abc) eq 1 dict 1 dict eq", "true true false", 0},
        {"null null eq 1 array 0 get 1 array 0 get eq 1 array 0 get null eq", "true true false", 0},
        {"/a (a) eq /a /a eq /a /b eq 1 1.0 ne 1 2 ne", "false true false false true", 0},
        {"1 2 lt 2 2 le (b) (a) gt 1.5 1 ge", "true true true true", 0},
        {"(a) 1 lt", "", 1003},
        {"true false and true false or true true xor 12 10 and 12 10 or 12 10 xor", "false true false 8 14 6", 0},
        {"true 1 and", "", 1003},
        {"1 true and", "", 1003},
        {"5 not true not", "-6 false", 0},
        {"1 3 bitshift 8 -3 bitshift -8 -1 bitshift 1 31 bitshift", "8 1 -4 -2147483648", 0},
        {"1 32 bitshift -1 -40 bitshift 5 -32 bitshift 5 100 bitshift", "0 -1 0 0", 0},
    });
}

TEST(Interpreter, Control) {
    expectPrograms({
        {"0 1 3 { } for 3 -1 0 { } for", "0 1 2 3 3 2 1 0", 0},
        {"0 0.5 1 { } for", "0.0 0.5 1.0", 0},
        {"2147483646 1 2147483647 { } for", "2147483646 2147483647", 0},
        {"-2147483647 -1 -2147483648 { } for", "-2147483647 -2147483648", 0},
        {"-1 { } repeat", "", 1000},
        {"0 { 1 } repeat 3 { 1 } repeat", "1 1 1", 0},
        {"{ stop } stopped { 1 } stopped", "true 1 false", 0},
        {"{ 1 (a) add } stopped 7", "7", 1003},
        {"true { 1 } if false { 2 } if false { 3 } { 4 } ifelse", "1 4", 0},
        {"1 { 2 } if", "", 1003},
        {"{ 1 2 add }", "{1 2 add}", 0},
        {"1 2 { add } exec /x { 5 } def x", "3 5", 0},
        {"1 dict dup /a 1 put { } forall", "a 1", 0},
        {"[1 2 3] { } forall", "", 1003},
        {"(abc) { } forall", "", 1003},
        {"[1 2 3] 1 2 getinterval { } forall", "", 1003},
        {"{ 1 } loop", "", 1001},
        {"stop 5", "5", 1009},
        {"1 { 2 stop 3 } exec 5", "5", 1009},
        {"0 1 5 { true { stop } if } for 6", "6", 1009},
    });
}

TEST(Interpreter, Dictionaries) {
    expectPrograms({
        {"/x 5 def /x 6 store x", "6", 0},
        {"/nope 1 store", "", 1004},
        {"undefinedname 1", "1", 1004},
        {"/x where /add where exch pop systemdict /add known", "false true true", 0},
        {"1 dict begin /x 1 def currentdict /x get end countdictstack", "1 2", 0},
        {"end", "", 1008},
        {"1 dict /a get", "", 1004},
        {"1 dict dup /a 1 put length 0 dict maxlength", "1 4096", 0},
        {"save /x 1 def restore x", "", 1004},
        {"save pop /x 1 def", "", 0},
        {"statusdict /product get", "(LW)", 0},
        {"/F 10 dict definefont pop FontDirectory /F known FontDirectory /My_Font_Name get", "true /F", 0},
        {"/Missing findfont /Courier get", "/Courier", 0},
        {"(F) findfont", "", 1003},
        {"/add load type", "153", 0},
        {"5 internaldict systemdict eq userdict currentdict eq", "true true", 0},
    });
    Interpreter in;
    EXPECT_EQ(in.run("18 { 1 dict begin } repeat countdictstack"), 0);
    EXPECT_EQ(in.stack(), "20");
    EXPECT_EQ(in.run("1 dict begin"), 0);
    EXPECT_EQ(Interpreter::firstError(), 1001);
}

// A run remembers where it found a name; every later look-up in the run must still see what a
// search of the stack would: a definition above the remembered one, a dictionary begun or ended,
// a value stored again, and between runs a dictionary changed from outside the interpreter.
TEST(Interpreter, LookUpsFollowDefinitionsAndTheDictionaryStack) {
    expectPrograms({
        {"/f { 1 2 add } def f /add { sub } def f", "3 -1", 0},
        {"/d 1 dict def d /x 1 put /x 2 def /g { x } def d begin g end g", "1 2", 0},
        {"/d 1 dict def d /x 1 put /x 2 def /g { x } def g d begin g end", "2 1", 0},
        {"/x 1 def /g { x } def g /x 2 def g", "1 2", 0},
        {"/x 1 def /g { x } def 1 dict begin /y 0 def g /x 5 store g end g", "1 5 5", 0},
        {"/x 1 def /g { x } def 1 dict begin g currentdict /x 7 put g end g", "1 7 1", 0},
        {"/g { x } def 0 1 4 { /x exch def g } for", "0 1 2 3 4", 0},
    });
    Interpreter in;
    ASSERT_EQ(in.run("/x 1 def /g { x } def 1 dict begin g g"), 0);
    EXPECT_EQ(in.stack(), "1 1");
    const ObjRef top = xstackIndex(executiveDictionaries(in.get()), 0);
    Retained key(internName("x", cls::MName));
    Retained nine(newXInteger(9));
    send(sel::OODict::SetValueForKey, top, key.get(), nine.get());
    ASSERT_EQ(in.run("clear g"), 0);
    EXPECT_EQ(in.stack(), "9");
}

// A name looked up again and again in a loop is taken from what the run remembered, until
// something could change what it resolves to. Each program redefines the name one way, while a
// procedure that uses it runs or between its runs, and must see what a search of the dictionary
// stack would.
TEST(Interpreter, RememberedNamesGoStaleWithEveryChangeThatCouldMoveThem) {
    expectPrograms({
        // def, from inside the procedure that uses the name
        {"/x 1 def /g { x /x x 1 add def x } def g g", "1 2 2 3", 0},
        // put into a dictionary lower on the stack than the top
        {"/x 1 def /g { x } def 1 dict begin g g userdict /x 5 put g end", "1 1 5", 0},
        // a dictionary that got the name while off the stack, begun after the look-up
        {"/d 1 dict def /x 1 def /g { x } def g d /x 2 put g d begin g end g", "1 1 2 1", 0},
        // store into the dictionary that holds it, above the one first found
        {"/x 1 def /g { x } def 1 dict begin /x 2 def g g /x 3 store g end g", "2 2 3 1", 0},
        // the holder grows past its room (its entries move) and the name is defined again after
        {"/x 1 def /g { x } def g /a 1 def /b 1 def /c 1 def /e 1 def /f 1 def /h 1 def /i 1 def "
         "/j 1 def /k 1 def /l 1 def /m 1 def /n 1 def /o 1 def /p 1 def /q 1 def /r 1 def /s 1 def g "
         "/x 9 def g",
         "1 1 9", 0},
        // the same dictionary twice on the stack, ended once and then again
        {"/d 2 dict def /x 0 def /g { x } def d begin d begin g /x 1 def g end g d /x 2 put g end g",
         "0 1 1 2 0", 0},
        // a dictionary ended (and freed) and a new one begun, perhaps with its handle
        {"/x 0 def /g { x } def 1 dict begin /x 1 def g end g 1 dict begin g /x 2 def g end g",
         "1 0 0 2 0", 0},
        // a key of another kind with the name's text
        {"/x 1 def /g { x } def g (x) 5 def g", "1 1", 0},
        // an operator's name defined over in the middle of a loop that runs it
        {"0 1 3 { dup 2 eq { /add { sub } def } if 10 exch add } for", "10 11 8 7", 0},
        // a counter kept in the dictionary the loop's names are found in
        {"/n 0 def /inc { /n n 1 add def } def 0 1 4 { pop inc } for n", "5", 0},
        // a name found through a begun dictionary, then defined in one begun above it
        {"/d 1 dict def d /x 1 put d begin /g { x } def g 1 dict begin g /x 2 def g end g end", "1 1 2 1", 0},
    });
    // Between runs: each run starts with nothing remembered.
    Interpreter in;
    ASSERT_EQ(in.run("/x 1 def /g { x } def g g"), 0);
    ASSERT_EQ(in.run("clear /x 2 def g userdict /x 3 put g"), 0);
    EXPECT_EQ(in.stack(), "2 3");
}

// A run keeps the procedures it executes decoded; every write into a procedure's storage, before
// it runs again or while it runs, and storage made anew in the place of freed storage, must give
// what the elements are now.
TEST(Interpreter, ProceduresDoWhatTheirElementsAreNow) {
    expectPrograms({
        {"/p { 1 2 add } def p /p load 2 /sub load put p", "3 -1", 0},
        {"/p { 1 /p load 0 5 put } def p p", "1 5", 0},
        {"/p { /p load 5 7 put 0 } def p p", "7 7", 0},
        {"/p { 1 2 3 } def p /p load 1 [8 9] putinterval p", "1 2 3 1 8 9", 0},
        {"/p { 0 0 } def p 4 5 /p load astore pop p", "0 0 4 5", 0},
        {"/p { 1 2 } def p [7 /dup load] cvx /p load copy pop p", "1 2 7 7", 0},
        {"/p { 1 2 3 } def p /p load 1 2 getinterval 0 9 put p", "1 2 3 1 9 3", 0},
        {"/p { 1 2 3 } def /q /p load 1 2 getinterval cvx def q /p load 2 6 put q p", "2 3 2 6 1 2 6", 0},
        {"/x 4 def /p { x 0 } def p /p load 0 5 put p /p load 0 /x cvx put p", "4 0 5 0 4 0", 0},
        {"/p { 5 3 sub } def p /p load bind pop 1 dict begin /sub { add } def p end", "2 2", 0},
        {"/p { 5 3 sub } def p 1 dict begin /sub { add } def p end p", "2 8 2", 0},
        {"/p { 1 1 } def p /p { 2 2 } def p", "1 1 2 2", 0},
        {"0 1 3 { [ exch dup ] cvx exec } for", "0 0 1 1 2 2 3 3", 0},
        {"/p { 1 2 } def p /p load 1 (s) put p", "1 2 1 (s)", 0},
        {"/p { /a 1 } def p /p load 0 /b put p /p load 0 /b cvx put /b 7 def p", "/a 1 /b 1 7 1", 0},
        // a procedure that replaces its own definition, called by name and from if while it runs
        {"/p { /p { 2 } def 1 } def p p /q { true { /q 0 def 3 } if 4 } def q q", "1 2 3 4 0", 0},
    });
    // More procedures than a run keeps decoded, each running the next before its own element.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "/p" + std::to_string(i) + " { p" + std::to_string(i + 1) + " " + std::to_string(i) + " } def ";
    text += "/p100 { } def p0 p0";
    std::string expected;
    for (int turn = 0; turn < 2; ++turn)
        for (int i = 99; i >= 0; --i) expected += (expected.empty() ? "" : " ") + std::to_string(i);
    Interpreter in;
    ASSERT_EQ(in.run(text), 0);
    EXPECT_EQ(in.stack(), expected);
}

// Inside procedures the common operators work on the operand stack in place when their operands
// are of the usual kinds; each program must give the same stack and error at the top level, as
// the elements of a procedure, and bound (the operators themselves in the procedure).
TEST(Interpreter, OperatorsInProceduresDoWhatTheyDoAtTheTopLevel) {
    expectProgramsInEveryForm({
        {"1 2 pop 3 4 exch 5 dup", "1 4 3 5 5", 0},
        {"pop", "", 1002},
        {"1 exch", "", 1002},
        {"dup", "", 1002},
        {"0 1 499 { } for dup", "", 1001},
        {"2147483647 1 add -2147483648 1 sub 65536 65536 mul 7 -9 sub", "-2147483648 2147483647 0 16", 0},
        {"1 2.5 add 2 (a) add", "", 1003},
        {"[5 6] 0 get 3 gt 3 [5 6] 1 get ge 4 4 le 4 3 lt 7 7 eq 7 8 ne 1 1.0 eq", "true false true false true true true", 0},
        {"(a) 1 lt", "", 1003},
        {"12 10 and 12 10 or 12 10 xor true false or", "8 14 6 true", 0},
        {"[1 2 3] 1 get [1 2 3] 1 2 getinterval 1 get (abc) 1 get", "2 3 98", 0},
        {"[1 2 3] 1 2 getinterval 2 get", "", 1000},  // inside the storage, outside the view
        {"[1 2 3] -1 get", "", 1000},
        {"[1 2 3] 3 get", "", 1000},
        {"[1 2 3] 1.5 get", "", 1003},
        {"1 dict dup 1 7 put 1 get 5 0 get", "", 1003},
        {"2 array 1 get 1 array dup 0 null put 0 get", "nullref null", 0},
        {"/a [1 2 3] def a 0 7 put a 1 a 2 get put a 2 70000 70000 add put a", "[7 3 140000]", 0},
        {"/a 3 array def a 1 2 getinterval dup 1 /x put 0 (s) put a", "[nullref (s) /x]", 0},
        {"[1 2 3] 1 2 getinterval 2 9 put", "", 1000},
        {"[1 2 3] 3 9 put", "", 1000},
        {"1 2 3 3 -1 roll 3 1 roll 4 5 2 65537 roll", "1 2 3 5 4", 0},
        {"1 0 0 roll", "", 1000},
        {"1 2 3 5 1 roll", "", 1002},
        {"1 2 3 (a) 1 roll", "", 1003},
        {"/d 2 dict def d /k 7 put d (s) 8 put d /k get d /k cvx get d (s) get", "7 7 8", 0},
        {"/d 1 dict def d /z get", "", 1004},
        {"[1 2] 0", "[1 2] 0", 0},
        {"[1 2] 0 put", "", 1002},
        {"(ab) dup 0 66 put", "(Bb)", 0},
        {"true { 1 } if false { 2 } if true { 3 } { 4 } ifelse 1 2 gt { 5 } { 6 } ifelse", "1 3 6", 0},
        {"true { 1 } { 2 } { 3 } ifelse", "", 1003},
        {"1 { 2 } if", "", 1003},
        {"true [1] if", "", 1003},
        {"true { 1 } [2] ifelse", "", 1003},
        {"true { 1 2 add 3 } if { } if", "", 1003},
        {"{ } if", "", 1002},
        {"0 1 3 { 2 lt { /y } { /n } ifelse } for", "/y /y /n /n", 0},
        // rolls of small and larger groups, by shifts either way and past the group's size
        {"1 2 3 4 5 6 7 8 8 3 roll", "6 7 8 1 2 3 4 5", 0},
        {"1 2 3 4 5 6 7 8 9 9 2 roll", "8 9 1 2 3 4 5 6 7", 0},
        {"1 2 3 4 5 6 7 8 9 9 -2 roll", "3 4 5 6 7 8 9 1 2", 0},
        {"(a) /b [3] 3 -4 roll 1 2 1 5 roll", "/b [3] (a) 1 2", 0},
        {"1 2 3 [3 1] 0 get [3 1] 1 get roll", "3 1 2", 0},
    });
    // A value stored in place of another gives its predecessor back.
    Interpreter in;
    ASSERT_EQ(in.run("/a 1 array def { a 0 70000 70000 add put a 0 5 put a 0 get } exec"), 0);
    EXPECT_EQ(in.stack(), "5");
    EXPECT_EQ(findXInteger(140000), kNullObject);
}

// An integer stored into a dictionary's entry over an integer object that nothing else holds
// goes into that object; every other holder of an integer (another entry, an array, the operand
// stack, a walk over the dictionary, a remembered look-up) keeps the value it had.
TEST(Interpreter, IntegersStoredAgainLeaveEveryOtherHolderItsValue) {
    expectProgramsInEveryForm({
        {"/a 1 def /b a def /a 2 def b a", "1 2", 0},
        {"/a 70000 1 add def /b a def /a 5 def /a 7 def b a", "70001 7", 0},
        {"/a 70000 1 add def a /a 5 def a /a 3 4 add def a", "70001 5 7", 0},
        {"/d 1 dict def /e 1 dict def d /k 70000 1 add put e /k d /k get put d /k 5 put e /k get d /k get",
         "70001 5", 0},
        {"/d 1 dict def /a 1 array def d /k 70000 1 add put a 0 d /k get put d /k 5 put a 0 get d /k get",
         "70001 5", 0},
        {"/d 1 dict def d /k 70000 1 add put d /k get dup d /k 3 2 add put d /k get", "70001 70001 5", 0},
        // each value got before the next one is stored stays what it was
        {"/d 1 dict def d /k 0 put 70000 1 70003 { d /k 3 -1 roll put d /k get } for",
         "70000 70001 70002 70003", 0},
        {"/d 1 dict def d /k 0 put -3 1 0 { d /k 3 -1 roll put d /k get } for", "-3 -2 -1 0", 0},
        // a walk over the dictionary holds what its entries were when it began
        {"/d 2 dict def d /a 70000 1 add put d /b 70000 2 add put "
         "0 d { exch pop add d /a 7 put d /b 8 put } forall d /a get d /b get",
         "140003 7 8", 0},
        // def stores nothing inside a save
        {"/a 70000 1 add def save /a 5 def a exch restore a", "70001 70001", 0},
        // a value that has its integer object already, and an entry that holds something else
        {"/d 1 dict def d /k 70000 1 add put 7 d /k 3 4 add put d /k get d /k (s) put d /k 9 put d /k get",
         "7 7 9", 0},
    });
    // The entry's object takes the new value and becomes the integer table's object for it (the
    // first put of a run finds the operator; the second one is done in place).
    Interpreter in;
    ASSERT_EQ(in.run("/d 1 dict def d /k 70000 1 add put"), 0);
    const ObjRef held = findXInteger(70001);
    ASSERT_NE(held, kNullObject);
    ASSERT_EQ(in.run("/p { /k exch put } def 1 dict 1 p d 80000 1 add p d /k get 80001 eq"), 0);
    EXPECT_EQ(in.stack(), "true");
    EXPECT_EQ(findXInteger(80001), held);
    EXPECT_EQ(findXInteger(70001), kNullObject);
    // Held by two entries, it is stored over and keeps its value.
    ASSERT_EQ(in.run("clear /q { /x exch def } def 1 q 80000 1 add q 5 1 add q x d /k get"), 0);
    EXPECT_EQ(in.stack(), "6 80001");
    EXPECT_EQ(findXInteger(80001), held);
}

// A new entry goes where the search for its key ended; a dictionary takes at most 65535 entries.
TEST(Interpreter, DictionaryStoresOfNewAndExistingKeys) {
    expectProgramsInEveryForm({
        {"/d 1 dict def d /b 2 put d /a 1 put d /c 3 put d /a 4 put d length d /a get d /b get d /c get",
         "3 4 2 3", 0},
        {"/d 1 dict def d (k) 1 put d (k) 2 put d 3 (x) put d 3.0 (y) put d length d (k) get d 3 get",
         "2 2 (y)", 0},
        {"/d 1 dict def 9 -1 0 { d exch dup 10 mul put } for d length d 0 get d 5 get d 9 get", "10 0 50 90", 0},
        // an entry found again after keys that sort before it moved it, or in another dictionary
        {"/d 9 dict def d /m 1 put d /m get /ks [/add /sub /pop /exch /dup] def "
         "0 1 4 { ks exch get d exch 0 put d /m get } for d /m 5 put d /m get d /pop get d length",
         "1 1 1 1 1 1 5 0 6", 0},
        {"/d 2 dict def /e 2 dict def d /k 1 put e /a 0 put e /k 2 put d /k get e /k get d /k 3 put e /k 4 put "
         "d /k get e /k get e /a get",
         "1 2 3 4 0", 0},
        // what dict is asked for gives room only: length and maxlength answer as ever
        {"2 dict dup /a 1 put dup /b 2 put dup /c 3 put dup length exch maxlength", "3 4096", 0},
        {"-1 dict length 1.5 dict length (s) dict length 100000 dict length", "0 0 0 0", 0},
        {"dict", "", 1002},
    });
    // The values are true, not an integer: 65,535 references would saturate that integer's
    // object, which then lives for the rest of the process and shows in later tests.
    Interpreter in;
    EXPECT_EQ(in.run("/d 1 dict def 0 1 65535 { d exch true put } for d length d 65534 get"), 0);
    EXPECT_EQ(in.stack(), "65535 true");
    EXPECT_EQ(Interpreter::firstError(), kErrRange);
}

TEST(Interpreter, StringsArraysAndConversions) {
    expectPrograms({
        {"(abc) 1 get [1 2 3] 1 2 getinterval (abcdef) 2 3 getinterval", "98 [2 3] (cde)", 0},
        {"(abc) 2 2 getinterval", "", 1000},
        {"(abc) 3 get", "", 1000},
        {"[1 2 3] 1 2 getinterval 2 get", "", 1000},  // inside the storage, outside the view
        {"3 string 2 array", "(   ) [nullref nullref]", 0},
        {"70000 array", "", 1000},
        {"-1 string", "", -103},
        {"123 10 string cvs 1 dict 20 string cvs /ab 5 string cvs", "(123) (--nostringval--) (/ab)", 0},
        {"123 2 string cvs", "", 1000},
        {"/a cvx type [1 2] cvx {3} cvx 7 cvx", "24 {1 2} {3} 7", 0},
        {"1 2 3 3 array astore", "[1 2 3]", 0},
        {"1 3 array astore", "", 1002},
        {"(ab) (xyz) copy", "(abz)", 0},
        {"(abc) (xy) copy", "", 1000},
        {"(abc) dup 0 (XY) putinterval [1 2 3] dup 1 [9] putinterval", "(XYc) [1 9 3]", 0},
        {"(abc) dup 0 65 put [1 2] dup 1 /x put", "(Abc) [1 /x]", 0},
        {"(abc) length", "", 1003},
        {"/abc cvx length", "3", 0},
        {"matrix", "[1 0 0 1 0 0]", 0},
        {"StandardEncoding dup 65 get exch type", "/A 61", 0},
        {"1 type 1.5 type [1] type {1} type (a) type /a type true type mark type null type",
         "144 145 61 154 62 150 149 152 0", 0},
        {"1 array 0 get type integertype arraytype", "0 144 61", 0},
        {"{ [ 1 ] }", "{[ 1 ]}", 0},
        {"[ 1 2 ]", "[1 2]", 0},
    });
}

TEST(Interpreter, BindReplacesOperatorNamesInPlace) {
    expectPrograms({
        {"{ 1 2 add } bind 2 get type", "153", 0},
        {"/f { 1 } def { f } bind 0 get type", "24", 0},
        {"/p { 1 add } def /q { p { mul } } bind def /q load 1 get 0 get type", "153", 0},
        {"5 bind", "5", 0},
    });
}

TEST(Interpreter, RunsAndTheirErrors) {
    Interpreter in;
    // Failures while a token is turned into an object end the run and empty the stack.
    for (const auto& [text, code] : std::initializer_list<std::pair<const char*, int16_t>>{
             {"1 2 }", 1007}, {"1 ]", 1007}, {"8#9", 1003}}) {
        EXPECT_EQ(in.run(text), code) << text;
        EXPECT_EQ(in.stack(), "") << text;
    }
    EXPECT_EQ(in.run("1 2 add"), 0);
    EXPECT_EQ(in.stack(), "3");
    // A new executive: system and user dictionaries, start left "start", which a run clears.
    EXPECT_EQ(in.run("countdictstack"), 0);
    EXPECT_EQ(in.stack(), "2");
    EXPECT_EQ(in.run("(\\101\\102 \\1x \\n\\r\\t a\\)b (c) \\\nd) <48 65 6C6c 6F> <414> <>"), 0);
    EXPECT_EQ(in.stack(), "(AB x n\r\t a)b (c) \nd) (Hello) (A@) ()");
    // The depth of } is reset by each run.
    EXPECT_EQ(in.run("{ 1"), 0);
    EXPECT_EQ(in.run("2"), 0);
    EXPECT_EQ(in.stack(), "2");
}

TEST(Interpreter, ErrorBudgetEndsTheRunAndIsResetAfterIt) {
    Interpreter in;
    setErrorBudget(3);
    EXPECT_EQ(in.run("a b 1 c 2"), 1004);
    EXPECT_EQ(pstest::swallowed().size(), 2u);  // the third ended the run
    EXPECT_EQ(errorBudget(), 0);
    EXPECT_EQ(in.run("a b c d 1"), 0);  // unlimited again
    EXPECT_EQ(in.stack(), "1");
}

// An executive whose class performs the standard operators its own way (its DoOperator replaced)
// is sent DoOperator for each of them, at the top level and inside procedures and loops alike.
int32_t gReplacedOperatorCalls = 0;
void countingDoOperator(SelectorValue, ObjRef self, int32_t number) {
    ++gReplacedOperatorCalls;
    doOperator(self, number);
}

TEST(Interpreter, AnExecutiveWithItsOwnDoOperatorIsSentIt) {
    Interpreter in(cls::MGXecutive);
    SlotPatch patch(cls::MGXecutive, sel::Xecutive::DoOperator.value, reinterpret_cast<Method>(&countingDoOperator));
    gReplacedOperatorCalls = 0;
    ASSERT_EQ(in.run("1 2 add { 3 mul } exec 0 1 3 { pop 1 add } for"), 0);
    EXPECT_EQ(in.stack(), "13");
    // add, exec, mul, for, and pop and add four times.
    EXPECT_EQ(gReplacedOperatorCalls, 12);
}

TEST(Interpreter, OperatorNumbers) {
    Interpreter in;
    EXPECT_EQ(in.run("1"), 0);
    EXPECT_TRUE(tryWithFailureFrame([&] { doOperator(in.get(), 97); }));
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { doOperator(in.get(), 108); }, &failure));
    EXPECT_EQ(failure.code, 1005);
    EXPECT_EQ(in.stack(), "1");
}

// ---- Confinement and limits ----

TEST(InterpreterLimits, FilesCannotBeOpenedOrWritten) {
    expectPrograms({
        {"(/tmp/x) (w) file", "", 1006},
        {"currentfile (abc) writestring", "", 1003},
        {"(x) run 1", "(x) 1", 0},
    });
}

TEST(InterpreterLimits, RecursionAndNestingEndWith1001) {
    expectPrograms({
        {"/p { p } def p 1", "1", 1001},
        {"/p { { p } exec } def p 2", "2", 1001},
        {"/x [ 0 ] def 1 1 2000 { pop /x [ x ] def } for x == 3", "3", 1001},
    });
}

TEST(InterpreterLimits, StepBudgetEndsLoopsAndIsNotSwallowed) {
    Interpreter in;
    const int64_t saved = stepBudget();
    setStepBudget(200000);
    EXPECT_EQ(in.run("{ 1 pop } loop"), 1012);
    EXPECT_EQ(in.run("{ 65535 array pop } loop"), 1012);
    EXPECT_EQ(in.run("{ { 1 pop } loop } stopped"), 1012);
    EXPECT_EQ(in.run("0 1 2147483647 { pop } for"), 1012);
    // Failures swallowed at the top level count as caught ones: 2,000 failing lines pass the
    // budget, 1,000 do not.
    std::string failing;
    for (int line = 0; line < 1000; ++line) failing += "nosuch\n";
    EXPECT_EQ(in.run(failing), 0);
    EXPECT_EQ(in.run(failing + failing), 1012);
    setStepBudget(saved);
    EXPECT_EQ(in.stack(), "");
}

// A stop on its way to its stopped passes back through procedures and the control operators as
// their answer, not as a raised failure, so that a loop of stops costs what any loop costs. Each
// control operator leaves its work where the stop is.
TEST(InterpreterLimits, StopReachesItsStoppedWithoutBeingRaised) {
    struct Case {
        const char* program;
        const char* stack;
    };
    const Case cases[] = {
        {"{ 1 stop 2 } stopped", "1 true"},
        {"{ true { 1 stop 2 } if 3 } stopped", "1 true"},
        {"{ false { 0 } { 1 stop 2 } ifelse 3 } stopped", "1 true"},
        {"{ { 1 stop 2 } exec 3 } stopped", "1 true"},
        {"{ 5 { 1 stop 2 } repeat 3 } stopped", "1 true"},
        {"{ 0 1 9 { stop } for 3 } stopped", "0 true"},
        {"{ 0 0.5 9 { stop } for 3 } stopped", "0.0 true"},
        {"{ { 1 stop } loop } stopped", "1 true"},
        {"/d 2 dict def d /a 1 put d /b 2 put { d { pop pop 1 stop 2 } forall 3 } stopped", "1 true"},
        {"/p { 1 stop 2 } def { p 3 } stopped", "1 true"},
        {"{ { { stop } stopped 4 stop 5 } stopped } stopped", "true 4 true false"},
        {"{ 3 { { stop } stopped } repeat } stopped", "true true true false"},
    };
    Interpreter in;
    for (const Case& c : cases) {
        clearLastFailure();
        EXPECT_EQ(in.run(c.program), 0) << c.program;
        EXPECT_EQ(Interpreter::firstError(), 0) << c.program;
        EXPECT_EQ(in.stack(), c.stack) << c.program;
        EXPECT_EQ(lastFailureCode(), 0) << c.program;
    }
}

// A run looks at its step count at every step: it polls for progress each time the count reaches
// a multiple of 4096 (once when an operator's charge passes one), and it ends at the first step
// past its budget, however the steps were counted. A run that reads input again counts afresh.
TEST(InterpreterLimits, PollsAndTheBudgetFallOnTheirExactSteps) {
    static int64_t polls = 0;
    const FrameworkServices saved = frameworkServices();
    frameworkServices().pollProgress = [] { ++polls; };
    // The procedures are made beforehand: making one charges its elements.
    const char* const procedures = "/p { pop } def /q { pop 3 -1 roll } def /r { pop 1000 array pop } def";
    const char* const programs[] = {
        "0 1 9000 /p load for",          // a step at a time
        "1 2 3 0 1 3000 /q load for",    // rolls charge their groups
        "0 1 40 /r load for",            // and arrays their elements
    };
    for (const char* program : programs) {
        Interpreter in;
        InterpreterRun run;
        ExecutiveRun bound(in.get(), run);
        ASSERT_EQ(in.run(procedures), 0);
        int64_t steps = 0;
        for (int turn = 0; turn < 2; ++turn) {
            polls = 0;
            EXPECT_EQ(in.run(program), 0) << program;
            EXPECT_EQ(polls, run.steps / 4096) << program << " turn " << turn;
            if (turn == 1) {
                EXPECT_EQ(run.steps, steps) << program;
            }
            steps = run.steps;
        }
        EXPECT_GT(steps, 8192) << program;
        run.stepBudget = steps;
        EXPECT_EQ(in.run(program), 0) << program;
        run.stepBudget = steps - 1;
        EXPECT_EQ(in.run(program), kErrStepLimit) << program;
        EXPECT_EQ(run.steps, steps) << program;
    }
    // The step that reaches a poll is the last one within the budget, or the first one past it.
    for (const int64_t budget : {4095, 4096}) {
        Interpreter in;
        InterpreterRun run;
        ExecutiveRun bound(in.get(), run);
        ASSERT_EQ(in.run(procedures), 0);
        run.stepBudget = budget;
        polls = 0;
        EXPECT_EQ(in.run(programs[0]), kErrStepLimit) << budget;
        EXPECT_EQ(run.steps, budget + 1);
        EXPECT_EQ(polls, budget / 4096) << budget;
    }
    frameworkServices() = saved;
}

TEST(InterpreterLimits, CancelFromTheProgressPollEndsTheRun) {
    Interpreter in;
    FrameworkServices saved = frameworkServices();
    frameworkServices().pollProgress = [] { raiseError(kErrCancelled, kCancelValue); };
    EXPECT_EQ(in.run("{ 1 pop } loop"), kErrCancelled);
    frameworkServices() = saved;
}

// A run started from another run's progress poll (an import opened while a program runs) has its
// own counts, depths, lexer and graphics scope: each program below ends as it does alone although
// a second run, with gsaves and errors of its own, runs at every poll.
TEST(InterpreterLimits, ARunStartedFromAnotherRunsPollLeavesItsStateAlone) {
    struct Case {
        const char* program;
        int64_t stepBudget;   // 0: the default
        int32_t errorBudget;  // of the outer run
        int16_t ended;        // the failure that ends it
        int32_t swallowed;    // the first error swallowed on the way
        const char* stack;
    };
    const Case cases[] = {
        // The outer gsave is still there to restore after the inner runs' scopes.
        {"gsave 0 1 9000 { pop } for grestore 1", 0, 0, 0, 0, "1"},
        // The inner runs do not start the outer one's step count again.
        {"0 1 30000 { pop } for 2", 40000, 0, kErrStepLimit, 0, ""},
        // Nor give it back an unlimited error budget.
        {"a 0 1 9000 { pop } for b 3", 0, 2, kErrUndefined, kErrUndefined, ""},
        // closefile still ends the outer run's own input.
        {"0 1 9000 { pop } for currentfile closefile 4", 0, 0, 0, 0, ""},
        // The tokens after the polls still run: the procedure an inner run left open is its own.
        {"0 1 9000 { pop } for 5 6 add", 0, 0, 0, 0, "11"},
    };
    static int32_t innerRuns = 0;
    static bool innerFine = true;
    FrameworkServices saved = frameworkServices();
    for (const Case& c : cases) {
        for (const bool nested : {false, true}) {
            innerRuns = 0;
            innerFine = true;
            if (nested)
                frameworkServices().pollProgress = [] {
                    ++innerRuns;
                    GraphicsRunScope scope(identityMatrix);
                    Retained ex(newExecutive(cls::MGXecutive));
                    Retained input(pstest::bytesStream("x gsave gsave grestore 1 2 add { 6 } {\n"));
                    if (!tryWithFailureFrame([&] { runInput(ex.get(), input.get()); })) innerFine = false;
                    // 3, the procedure and the open one's mark; one gsave of the scope's own open.
                    if (operandCount(ex.get()) != 3 || graphicsSaveDepth() != 1) innerFine = false;
                };
            const int32_t depth = gsSaveDepth();
            pstest::StepBudgetScope steps(c.stepBudget != 0 ? c.stepBudget : stepBudget());
            Interpreter in(cls::MGXecutive);
            setErrorBudget(c.errorBudget);
            EXPECT_EQ(in.run(c.program), c.ended) << c.program << (nested ? " (nested)" : "");
            EXPECT_EQ(Interpreter::firstError(), c.swallowed) << c.program << (nested ? " (nested)" : "");
            EXPECT_EQ(in.stack(), c.stack) << c.program << (nested ? " (nested)" : "");
            EXPECT_EQ(graphicsSaveDepth(), 0) << c.program;
            EXPECT_EQ(gsSaveDepth(), depth) << c.program;
            frameworkServices() = saved;
            if (nested) {
                EXPECT_GT(innerRuns, 0) << c.program << ": the outer run never polled";
                EXPECT_TRUE(innerFine) << c.program << ": an inner run went wrong";
            }
        }
    }
}

TEST(InterpreterLimits, MemoryOfARunIsBounded) {
    const int64_t saved = memoryBudget();
    setMemoryBudget(4 * 1024 * 1024);
    {
        Interpreter in;
        EXPECT_EQ(in.run("/d 1 dict def 0 1 100 { d exch 60000 string put } for"), kErrOutOfMemory);
    }
    {
        // What was made and dropped again does not count.
        Interpreter in;
        EXPECT_EQ(in.run("1 1 200 { pop 60000 string pop 15000 array pop } for 7"), 0);
        EXPECT_EQ(in.stack(), "7");
    }
    setMemoryBudget(saved);
}

// When the program-wide heap runs out before the run's own bound, the run still ends with the
// memory code the interpreter documents, whichever allocation met the end.
TEST(InterpreterLimits, RunningOutOfTheHeapEndsTheRunWithTheMemoryCode) {
    const int64_t savedHeap = tbxMemoryBudget();
    for (const char* program : {"/d 1 dict def 0 1 100000 { d exch 60000 string put } for",
                                "/d 1 dict def 0 1 100000 { d exch 5000 array put } for"}) {
        Interpreter in;
        tbxSetMemoryBudget(tbxMemoryInUse() + 8 * 1024 * 1024);
        const int32_t code = in.run(program);
        tbxSetMemoryBudget(savedHeap);
        EXPECT_EQ(code, kErrOutOfMemory) << program;
    }
}

TEST(InterpreterLimits, DeeplyNestedArraysAreReleased) {
    Interpreter in;
    // Under the block-moving stress every allocation moves every block, so there the chain is
    // shorter; it is still far deeper than a recursive release could go.
    const std::string depth = tbxBlockMovingStress() ? "20000" : "100000";
    EXPECT_EQ(in.run("{} 1 1 " + depth + " { pop [ exch ] } for pop 1"), 0);
    EXPECT_EQ(in.stack(), "1");
}

// Every operand an operator pops is given back: the products the loop makes are gone once add
// has taken them.
TEST(InterpreterLimits, PoppedOperandsAreFreed) {
    Interpreter in;
    EXPECT_EQ(in.run("0 1 50 { 1000 mul 7 add pop } for 7"), 0);
    EXPECT_EQ(in.stack(), "7");
    for (int32_t i = 1; i <= 50; ++i) EXPECT_EQ(findXInteger(1000 * i), kNullObject) << i;
}

TEST(InterpreterLimits, MixedDictionaryKeysAreFound) {
    // Numbers, strings and names as keys of one dictionary, NaN among them.
    expectPrograms({
        {"/d 20 dict def d 1 (one) put d (k) (str) put d /n (name) put d 0 0 div (nan) put "
         "d 2.5 (real) put d (a) 9 put d 1 get d (k) get d /n get d 2.5 get d (a) get d length",
         "(one) (str) (name) (real) 9 6", 0},
    });
}

}  // namespace
