/*
 * Runs two registration steps that fill the same class builder.
 */
#include "hinting/model/autohint.h"
#include "hinting/model/hintset.h"

void registerClass_CharHint(ClassBuilder& b) {
    registerCharHintSet(b);
    registerCharHintFinding(b);
}
