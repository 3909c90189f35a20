// The standard file dialogs: open and save choosers answering with a file record (TbxFileSpec).
#pragma once
#include "platform/base/tbxfiles.h"

// A dialog's answer: chosen is 1 when the user picked a file, 0 when cancelled.
struct TbxFileReply {
    uint8_t chosen;
    TbxFourCC type;
    TbxFileSpec spec;
};
// fileFilter, hook and hookData are handed to the dialog as they are; typeCount -1 means every
// file type. A filter answers true for an entry the dialog is not to list; it is given hookData.
using TbxFileFilter = bool (*)(const TbxParamBlock* entry, void* data);
using TbxDialogHook = int16_t (*)(int16_t item, void* dialog, void* data);
void TbxAskOpenFile(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter fileFilter,
                    int16_t typeCount, const TbxFourCC* types, TbxFileReply* reply);
void TbxAskOpenFileCustom(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter fileFilter,
                          int16_t typeCount, const TbxFourCC* types, TbxDialogHook hook,
                          int16_t templateId, void* hookData, TbxFileReply* reply);
void TbxAskSaveFileCustom(TbxPoint16 where, const TbxPStr* prompt, const TbxPStr* defaultName,
                          TbxDialogHook hook, int16_t templateId, void* hookData,
                          TbxFileReply* reply);

// ---- The chooser behind the dialogs ----
// What a dialog asks, with its texts as zero-terminated texts.
struct TbxChooserRequest {
    int32_t kind;  // 1 open, 2 open (custom), 3 save (custom)
    char prompt[256];
    char defaultName[256];
    int16_t templateId;
    int16_t typeCount;
    TbxPoint16 where;
    // The custom dialogs' hook and its data, for whoever shows the dialog's controls.
    TbxDialogHook hook;
    void* hookData;
    // The open dialogs' file types (typeCount of them) and filter.
    const TbxFourCC* types;
    TbxFileFilter fileFilter;
};
// Answers the dialogs: the application framework puts up real ones, the tests (and a host without
// windows) answer from a script. Each dialog clears the reply (a cancel), then hands the request
// to choose, which fills the reply when a file is picked; reply is null when the caller passed
// none. Until something is installed every dialog is cancelled.
struct TbxChooser {
    void (*choose)(const TbxChooserRequest& request, TbxFileReply* reply);
};
TbxChooser& tbxChooser();
