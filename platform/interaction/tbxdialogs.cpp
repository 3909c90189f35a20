/*
 * Turns each file-dialog call into one TbxChooserRequest and passes it to the installed chooser,
 * which does the asking. The public calls differ only in the kind number and the fields they fill;
 * ask builds the request and makes the call.
 */
#include "platform/interaction/tbxdialogs.h"

#include <cstring>

namespace {

void cancelEveryDialog(const TbxChooserRequest&, TbxFileReply*) {}

// Counted string to zero-terminated text. The longest, 255 bytes, puts its zero at out[255], the
// last byte of the request's arrays. Null writes nothing, leaving the empty text of the zeroed
// request.
void copyText(char* out, const TbxPStr* text) {
    if (!text) return;
    std::memcpy(out, text + 1, text[0]);
    out[text[0]] = 0;
}

void ask(int32_t kind, TbxPoint16 where, const TbxPStr* prompt, const TbxPStr* defaultName,
         int16_t templateId, int16_t typeCount, TbxFileReply* reply, TbxDialogHook hook = nullptr,
         void* hookData = nullptr, const TbxFourCC* types = nullptr, TbxFileFilter fileFilter = nullptr) {
    TbxChooserRequest request{};
    request.hook = hook;
    request.hookData = hookData;
    request.types = types;
    request.fileFilter = fileFilter;
    request.kind = kind;
    request.where = where;
    request.templateId = templateId;
    request.typeCount = typeCount;
    copyText(request.prompt, prompt);
    copyText(request.defaultName, defaultName);
    // Must come before choose: cancelEveryDialog writes nothing, so this clearing is what makes
    // its answer a cancel.
    if (reply) *reply = TbxFileReply{};
    // The request lives only for this call, and its types and hookData are still the caller's
    // pointers.
    tbxChooser().choose(request, reply);
}

}  // namespace

// Returns a reference, so assigning choose through it changes all later dialogs.
TbxChooser& tbxChooser() {
    // Layer-wide seam, filled at start-up.
    static TbxChooser chooser{&cancelEveryDialog};
    return chooser;
}

void TbxAskOpenFile(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter fileFilter, int16_t typeCount,
                    const TbxFourCC* types, TbxFileReply* reply) {
    ask(1, where, prompt, nullptr, 0, typeCount, reply, nullptr, nullptr, types, fileFilter);
}

void TbxAskOpenFileCustom(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter fileFilter,
                          int16_t typeCount, const TbxFourCC* types, TbxDialogHook hook, int16_t templateId,
                          void* hookData, TbxFileReply* reply) {
    ask(2, where, prompt, nullptr, templateId, typeCount, reply, hook, hookData, types, fileFilter);
}

void TbxAskSaveFileCustom(TbxPoint16 where, const TbxPStr* prompt, const TbxPStr* defaultName,
                          TbxDialogHook hook, int16_t templateId, void* hookData, TbxFileReply* reply) {
    ask(3, where, prompt, defaultName, templateId, 0, reply, hook, hookData);
}
