#include "postscript/interpreter/lexer.h"
#include "postscript/selectors.h"

#include "postscript/type1/type1filters.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ---- Tables ----

// Character classes; every byte not listed is white space (class 8).
constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (auto& c : t) c = 8;
    for (int c = '0'; c <= '9'; ++c) t[c] = 1;
    t['.'] = 2;
    t['#'] = 3;
    t['E'] = t['e'] = 4;
    for (char c : {'A', 'B', 'C', 'D', 'F', 'a', 'b', 'c', 'd', 'f'}) t[static_cast<uint8_t>(c)] = 5;
    for (char c : {'!', '"', '$', '&', '\'', '*', ',', ':', ';', '?', '@', '\\', '^', '_', '`', '|', '~'})
        t[static_cast<uint8_t>(c)] = 6;
    for (int c = 'G'; c <= 'Z'; ++c) t[c] = 6;
    for (int c = 'g'; c <= 'z'; ++c) t[c] = 6;
    t['+'] = t['-'] = 7;
    t['<'] = 9;
    t['>'] = 10;
    t['['] = 11;
    t[']'] = 12;
    t['{'] = 13;
    t['}'] = 14;
    t['/'] = 15;
    t['%'] = 16;
    t['\n'] = t['\r'] = 17;
    t['('] = 18;
    t[')'] = 19;
    t['='] = 20;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

// Rows are states 0-19, columns classes 1-20: the next state, "/S" skip the character, "/D"
// emit it at once as a one-character token, a leading "!" emit the pending token first.
constexpr const char* kTransitionRows[20] = {
    "1 2 3 3 3 3 5 0/S 9 0/S 0/D 0/D 0/D 0/D !10 11 0/S !14 0/S 15",
    "1 2 6 4 3 3 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "7 3 3 4 3 3 3 0/S 0/S 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "3 3 3 3 3 3 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "8 3 3 3 3 3 12 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "5 2 3 4 3 3 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "13 3 3 13 13 13 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "7 3 3 4 3 3 4 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "8 3 3 3 3 3 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "9 0/S 0/S 9 9 0/S 0/S 9/S 0/S 17 0/S 0/S 0/S 0/S 0/S 0/S 9/S 0/S 0/S 0/S",
    "18 18 18 18 18 18 18 0/S 0/S 0/S 0/D 0/D 0/D 0/D !19 !11 0/S !14 0/S 0/S",
    "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 0/S 11 11 11",
    "8 3 3 3 3 3 3 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "13 3 3 13 13 13 !5 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    "0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 16",
    "0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "1 2 3 3 3 3 5 0/S 9 0/S 0/D 0/D 0/D 0/D !10 11 0/S !14 0/S 15",
    "18 18 18 18 18 18 18 0/S !9 0/S 0/D 0/D 0/D 0/D !10 !11 0/S !14 0/S 0/S",
    "18 18 18 18 18 18 18 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S 0/S",
};

using TransitionTable = std::array<std::array<uint16_t, 21>, 20>;

TransitionTable parseTransitions() {
    TransitionTable table{};
    for (int state = 0; state < 20; ++state) {
        const char* p = kTransitionRows[state];
        for (int column = 1; column <= 20; ++column) {
            while (*p == ' ') ++p;
            uint16_t entry = 0;
            if (*p == '!') {
                entry |= kLexEmit;
                ++p;
            }
            char* end = nullptr;
            entry |= static_cast<uint16_t>(std::strtol(p, &end, 10));
            p = end;
            if (p[0] == '/') {
                entry |= p[1] == 'S' ? kLexSkip : kLexDirect;
                p += 2;
            }
            table[state][column] = entry;
        }
    }
    return table;
}

const TransitionTable& transitions() {
    static const TransitionTable table = parseTransitions();
    return table;
}

// The kind of a token that ends in each state.
constexpr int16_t kStateKinds[20] = {0, 1, 3, 4, 4, 1, 4, 3, 3, 0, 0, 6, 4, 2, 7, 13, 14, 8, 5, 5};

constexpr int kHexState = 9;
constexpr int kAfterHexState = 17;
constexpr int kSlashState = 10;
constexpr int kStringState = 14;

// ---- The working record ----

struct LexFields {
    uint16_t open = 0;
    int16_t state = 0;
    int16_t previous = 0;
    int16_t hexBytes = 0;
    int32_t memoryRemaining = 0;
    const uint8_t* memoryCursor = nullptr;
    ObjRef source{};  // not counted
    PSLexToken token{};
    PSLexCallback callback = nullptr;
    void* userData = nullptr;
    bool overflowed = false;  // the token passed the buffer and is being dropped
};

// Bytes read from a stream ahead of the lexing. The stream chain's state before the read is
// kept, so that what was read and not lexed can be given back: the state is restored and the
// bytes lexed are read again, which leaves the chain as reading them one at a time would have.
struct ReadAhead {
    static constexpr int32_t kSize = 32;
    uint8_t bytes[kSize] = {};
    int32_t length = 0;
    int32_t used = 0;
    ObjRef source{};  // not counted; set while the bytes can be given back
    ChainReadState before;
    bool singleNext = false;  // the last read came short: the next asks for one byte
};

struct LexRecord {
    LexFields fields;
    bool ended = false;  // the input was closed: it reads as ended
    bool dropLongTokens = false;  // a token past the buffer is dropped, not refused
    ReadAhead ahead;
    char buffer[kTokenCapacity + 1] = {};
};

std::vector<std::unique_ptr<LexRecord>>& records() {
    // Process-wide, with the object memory: each lexer object holds the index of its record.
    static std::vector<std::unique_ptr<LexRecord>> all;
    return all;
}

// Reads the lexed bytes again from the restored chain.
void readAgain(const ReadAhead& ahead, int32_t count) {
    ahead.before.restore();
    uint8_t scratch[ReadAhead::kSize];
    int32_t n = count;
    if (n > 0) streamRead(ahead.source, &n, scratch);
}

void giveBack(ReadAhead& ahead) {
    if (ahead.source != kNullObject && ahead.used < ahead.length) readAgain(ahead, ahead.used);
    ahead.length = 0;
    ahead.used = 0;
    ahead.source = kNullObject;
}

LexRecord* recordOf(ObjRef lexer) {
    const int32_t index = readField<int32_t>(lexer, kPSLexIndexOffset);
    if (index <= 0 || static_cast<size_t>(index) > records().size()) return nullptr;
    return records()[static_cast<size_t>(index - 1)].get();
}

// Lexes with a copy of the fields, stored back only when the input is used up.
class Lexing {
public:
    Lexing(LexRecord& record, ObjRef source) : fRecord(record), fWork(record.fields) {
        fWork.source = source;
        fWork.token.text = fRecord.buffer;
    }

    void run() {
        const TransitionTable& table = transitions();
        for (;;) {
            const int32_t c = nextByte();
            if (c < 0) break;
            const int32_t characterClass = kClasses[static_cast<size_t>(c)];
            fWork.previous = fWork.state;
            const uint16_t entry = table[static_cast<size_t>(fWork.state)][static_cast<size_t>(characterClass)];
            const int16_t next = static_cast<int16_t>(entry & 0xFF);
            fWork.state = next;
            if ((next == 0 || (entry & kLexEmit) != 0) && fWork.token.length != 0) {
                if (fWork.previous == kHexState) endHex();
                emit(kStateKinds[fWork.previous]);
            }
            if ((entry & kLexSkip) != 0) continue;
            if ((entry & kLexDirect) != 0) {
                append(c);
                emit(static_cast<int16_t>(characterClass - 2));  // [ 9, ] 10, { 11, } 12
                continue;
            }
            act(next, c);
        }
        giveBack(fRecord.ahead);
        fRecord.fields = fWork;
        fRecord.fields.source = kNullObject;
    }

private:
    int32_t nextByte() {
        if (fRecord.ended) return -1;
        if (fWork.source == kNullObject) {
            if (fWork.memoryRemaining <= 0) return -1;
            --fWork.memoryRemaining;
            return *fWork.memoryCursor++;
        }
        ReadAhead& ahead = fRecord.ahead;
        if (ahead.used < ahead.length) return ahead.bytes[ahead.used++];
        return readOn(ahead);
    }

    // A block is read when the chain's state can be taken and a failure frame is in place (with
    // none, a failing read returns, and what it left in the buffer would be lexed).
    int32_t readOn(ReadAhead& ahead) {
        ahead.length = 0;
        ahead.used = 0;
        ahead.source = kNullObject;
        const bool block = !ahead.singleNext && failureFrameInstalled() && ahead.before.take(fWork.source);
        ahead.singleNext = false;
        const int32_t asked = block ? ReadAhead::kSize : 1;
        int32_t count = asked;
        streamRead(fWork.source, &count, ahead.bytes);
        if (count <= 0) return -1;
        ahead.length = std::min(count, asked);
        ahead.used = 1;
        if (!block) return ahead.bytes[0];
        ahead.source = fWork.source;
        if (count < asked) {
            // Reading one byte at a time would have stopped before what ended this read: go
            // back to just after the bytes delivered, and let the next read find the end.
            readAgain(ahead, ahead.length);
            ahead.singleNext = true;
        }
        return ahead.bytes[0];
    }

    // A token past the buffer: refused (11200), or dropped to its end when the lexer is told so.
    void overflow() {
        if (fRecord.dropLongTokens) fWork.overflowed = true;
        else raiseError(kErrTokenTooLong, 0);
    }

    void append(int32_t c) {
        if (fWork.token.length >= kTokenCapacity) {
            overflow();
            return;
        }
        fRecord.buffer[fWork.token.length++] = static_cast<char>(c);
    }

    void emit(int16_t kind) {
        if (fWork.overflowed) {
            fWork.overflowed = false;
            fWork.token.length = 0;
            fWork.hexBytes = 0;
            fRecord.buffer[0] = '\0';
            return;
        }
        fWork.token.kind = kind;
        fWork.token.text = fRecord.buffer;
        fRecord.buffer[fWork.token.length] = '\0';
        if (fWork.callback != nullptr) fWork.callback(&fWork.token, fWork.userData);
        fWork.token.length = 0;
        fRecord.buffer[0] = '\0';
    }

    void act(int16_t state, int32_t c) {
        switch (state) {
        case kHexState:
        case kAfterHexState: hex(c); return;
        case kSlashState: return;
        case kStringState: readString(); return;
        default: append(c); return;
        }
    }

    // The end of a hex string, at its '>' or where another character leaves it: the token's
    // length, which counted digits (up to twice the buffer), becomes the bytes it holds.
    void endHex() {
        if ((fWork.token.length & 1) != 0) ++fWork.hexBytes;
        fWork.token.length = fWork.hexBytes;
        fWork.hexBytes = 0;
    }

    // While a hex string is read the token length counts its digits.
    void hex(int32_t c) {
        if (c == '<') {
            fWork.hexBytes = 0;
            fWork.token.length = 0;
            return;
        }
        if (c == '>') {
            endHex();
            emit(kTokenString);
            return;
        }
        if (fWork.hexBytes >= kTokenCapacity) {
            overflow();
            return;
        }
        const int32_t value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        ++fWork.token.length;
        auto* byte = reinterpret_cast<uint8_t*>(fRecord.buffer) + fWork.hexBytes;
        if ((fWork.token.length & 1) != 0) {
            *byte = static_cast<uint8_t>(value << 4);
        } else {
            *byte = static_cast<uint8_t>(*byte + value);
            ++fWork.hexBytes;
        }
    }

    // The rest of a string, read straight from the input; the end of the input ends it too.
    void readString() {
        int32_t depth = 1;
        int32_t escape = 0;
        int32_t octal = 0;
        fWork.token.length = 0;
        for (;;) {
            const int32_t c = nextByte();
            if (c < 0) break;
            if (escape == 0) {
                if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    if (--depth == 0) break;
                } else if (c == '\\') {
                    escape = 3;
                    octal = 0;
                    continue;
                }
                append(c);
                continue;
            }
            if (c >= '0' && c <= '7') {
                octal = octal * 8 + (c - '0');
                if (--escape == 0) append(octal & 0xFF);
                continue;
            }
            escape = 0;
            append(c == 'r' ? 13 : c == 't' ? 9 : c);
        }
        fWork.state = 0;
        emit(kTokenString);
    }

    LexRecord& fRecord;
    LexFields fWork;
};

// ---- Class ----

ObjRef psLexNew(SelectorValue, ClassId classId) {
    auto record = std::make_unique<LexRecord>();
    NewObject lexer(newObject(classId, 0));
    if (!lexer) return kNullObject;
    auto& all = records();
    size_t slot = 0;
    while (slot < all.size() && all[slot] != nullptr) ++slot;
    if (slot == all.size()) all.emplace_back();
    all[slot] = std::move(record);
    writeField<int32_t>(lexer.get(), kPSLexIndexOffset, static_cast<int32_t>(slot + 1));
    psLexReset(lexer.get(), nullptr, nullptr);
    return lexer.take();
}

void psLexFree(SelectorValue, ObjRef self) {
    const int32_t index = readField<int32_t>(self, kPSLexIndexOffset);
    if (index > 0 && static_cast<size_t>(index) <= records().size()) records()[static_cast<size_t>(index - 1)].reset();
    sendInherited(cls::PSLex, sel::Object::Free, self);
}

void psLexWriteMethod(SelectorValue, ObjRef self, int32_t* count, const void* data) {
    psLexWrite(self, data, *count);
}

void psLexLexMethod(SelectorValue, ObjRef self, ObjRef stream) { psLexLex(self, stream); }

void psLexResetMethod(SelectorValue, ObjRef self, PSLexCallback callback, void* userData) {
    psLexReset(self, callback, userData);
}

}  // namespace

ObjRef newPSLex() { return sendClass(sel::Object::New, cls::PSLex); }

void psLexReset(ObjRef lexer, PSLexCallback callback, void* userData) {
    LexRecord* record = recordOf(lexer);
    if (record == nullptr) return;
    record->fields = LexFields{};
    record->ended = false;
    record->dropLongTokens = false;
    record->fields.open = 1;
    record->fields.token.text = record->buffer;
    record->buffer[0] = '\0';
    if (callback != nullptr) record->fields.callback = callback;
    if (userData != nullptr) record->fields.userData = userData;
}

void psLexLex(ObjRef lexer, ObjRef stream) {
    LexRecord* record = recordOf(lexer);
    if (record == nullptr) return;
    if (!failureFrameInstalled()) {  // reads go one byte at a time then
        Lexing(*record, stream).run();
        return;
    }
    withFailureFrame([&] { Lexing(*record, stream).run(); },
                     [&](const Failure& failure) {
                         giveBack(record->ahead);
                         record->ahead.singleNext = false;
                         raiseError(failure.code, failure.value);
                     });
}

void psLexReturnReadAhead() {
    for (const std::unique_ptr<LexRecord>& record : records())
        if (record != nullptr) giveBack(record->ahead);
}

int32_t psLexReadAheadOf(ObjRef stream) {
    int32_t held = 0;
    for (const std::unique_ptr<LexRecord>& record : records()) {
        if (record == nullptr) continue;
        const ReadAhead& ahead = record->ahead;
        if (ahead.source == kNullObject || ahead.used >= ahead.length) continue;
        if (ahead.source != stream || held != 0) return 0;
        held = ahead.length - ahead.used;
    }
    return held;
}

// The other lexers hold no bytes not lexed: giving theirs back only clears them.
int32_t psLexTakeReadAhead(ObjRef stream, void* buffer, int32_t count) {
    int32_t taken = 0;
    bool found = false;
    for (const std::unique_ptr<LexRecord>& record : records()) {
        if (record == nullptr) continue;
        ReadAhead& ahead = record->ahead;
        if (found || ahead.source != stream || ahead.used >= ahead.length) {
            giveBack(ahead);
            continue;
        }
        found = true;
        taken = std::max(0, std::min(count, ahead.length - ahead.used));
        std::memcpy(buffer, ahead.bytes + ahead.used, static_cast<size_t>(taken));
        ahead.used += taken;
        if (ahead.used == ahead.length) giveBack(ahead);
    }
    return taken;
}

void psLexWrite(ObjRef lexer, const void* data, int32_t count) {
    LexRecord* record = recordOf(lexer);
    if (record == nullptr || count <= 0) return;
    record->fields.memoryRemaining = count;
    record->fields.memoryCursor = static_cast<const uint8_t*>(data);
    Lexing(*record, kNullObject).run();
}

void psLexEndInput(ObjRef lexer) {
    if (LexRecord* record = recordOf(lexer)) record->ended = true;
}

void psLexDropLongTokens(ObjRef lexer, bool drop) {
    if (LexRecord* record = recordOf(lexer)) record->dropLongTokens = drop;
}

int32_t psLexClassOf(uint8_t byte) { return kClasses[byte]; }

int32_t psLexTransition(int32_t state, int32_t characterClass) {
    return transitions()[static_cast<size_t>(state)][static_cast<size_t>(characterClass)];
}

void registerClass_PSLex(ClassBuilder& b) {
    b.method(sel::Object::New, &psLexNew)
        .method(sel::Object::Free, &psLexFree)
        .method(sel::MStream::Write, &psLexWriteMethod)
        .method(sel::PSLex::Lex, &psLexLexMethod)
        .method(sel::PSLex::Reset, &psLexResetMethod);
}
