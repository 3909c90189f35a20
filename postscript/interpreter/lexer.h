// PSLex: the table-driven PostScript lexer, a stream to which text is written or which reads a
// whole stream. Each byte has a character class, each (state, class) pair a transition; a token
// is handed to the callback when the character that ends it is read. A token still open at the
// end of the input stays pending for the next Lex or Write, except a string, which ends with its
// input.
//
// Lex reads its stream in blocks when it can give back what it has not lexed (see
// psLexReturnReadAhead): a callback that reads on from the stream, or changes its filters, calls
// psLexReturnReadAhead first and then finds the stream just after the character that ended the
// token. When Lex returns, normally or by a failure, the stream is where reading it one byte at a
// time would have left it.
//
// Data: the index (2) of the lexer's working record, which holds its state and its 8192-byte
// token buffer. A failure inside Lex leaves the lexer's state as it was before the call.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kTokenCapacity = 8192;

// Token kinds.
enum PSTokenKind : int16_t {
    kTokenNone = 0,  // an abandoned hex string
    kTokenInteger = 1,
    kTokenRadix = 2,
    kTokenReal = 3,
    kTokenName = 4,
    kTokenLiteral = 5,
    kTokenComment = 6,
    kTokenString = 7,
    kTokenHexEnd = 8,
    kTokenOpenBracket = 9,
    kTokenCloseBracket = 10,
    kTokenOpenBrace = 11,
    kTokenCloseBrace = 12,
    kTokenEquals = 13,
    kTokenEqualsEquals = 14,
    kTokenResetDepth = 15,
};

struct PSLexToken {
    int16_t kind;
    int16_t length;
    char* text;  // zero-terminated; a string may hold zero bytes, so length gives its size
};

inline constexpr uint32_t kPSLexIndexOffset = 2;

// A new lexer (no callback), not retained.
ObjRef newPSLex();
void psLexReset(ObjRef lexer, PSLexCallback callback, void* userData);
// Reads the stream (null: the memory input) to its end.
void psLexLex(ObjRef lexer, ObjRef stream);
// Lexes a block of memory (MStream::Write).
void psLexWrite(ObjRef lexer, const void* data, int32_t count);

// Gives back to their streams the bytes every lexer has read and not lexed yet.
void psLexReturnReadAhead();
// A callback about to read on from stream may take the bytes read ahead from it instead of giving
// them back and reading them again. psLexReadAheadOf answers how many bytes not lexed yet the
// lexers hold from stream: 0 when they hold none, or hold some from another stream too (the
// callback then calls psLexReturnReadAhead). psLexTakeReadAhead, called only after it answered
// more than 0, copies up to count of them into buffer, answers how many, and has the lexer pass
// over them: what it holds beyond them it lexes next, and once it holds no more, the stream is
// where reading those bytes after psLexReturnReadAhead would have left it.
int32_t psLexReadAheadOf(ObjRef stream);
int32_t psLexTakeReadAhead(ObjRef stream, void* buffer, int32_t count);

// Makes the rest of the input read as ended (the program closed its current file).
void psLexEndInput(ObjRef lexer);

// While set, a token longer than the buffer is read to its end and dropped (the callback does not
// see it); while clear (the start), it ends the lexing with 11200. Takes effect at once, also
// from the callback.
void psLexDropLongTokens(ObjRef lexer, bool drop);

// The character class of a byte (1-20) and the transition table's entry, for the benchmark of
// the bare tables. An entry's low byte is the next state; kLexSkip, kLexDirect and kLexEmit flag it.
inline constexpr int32_t kLexSkip = 0x100;
inline constexpr int32_t kLexDirect = 0x200;
inline constexpr int32_t kLexEmit = 0x400;
int32_t psLexClassOf(uint8_t byte);
int32_t psLexTransition(int32_t state, int32_t characterClass);
