// Runs the AFM reader's fuzz entry point over its checked-in corpus: a seed per kind of hostile
// AFM or own metrics text (absurd codes and numbers, keywords as names, tokens longer than the
// lexer's buffer, bad radix numbers).
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput afmreadFuzzEntry
#include "fuzz/afmread_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(AFMReadFuzzCorpus, EveryFileEndsCleanly) {
    fuzzcorpus::replay("afmread", 8);
}

}  // namespace
