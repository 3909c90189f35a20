// The standard file dialogs of the toolbox layer: what an open or a save dialog shows and what
// a person can do in it, kept apart from how it is drawn.
//
// A TbxFileDialog lists one folder of the one volume (folders always; files when their type is
// among the request's types, or every file for a type count of -1, and when the request's filter
// does not hide them), moves into a listed folder or up to the folder holding it (never above
// the root), and keeps the items a template adds beside its own two, the file-type list
// (kTbxFileTypeItem) and the file name (kTbxFileNameItem). The caller's hook is run with the
// item that changed: kTbxFileDialogInit before the dialog shows, kTbxFileTypeItem when the file
// type changes, a template item when it is hit, kTbxFileDialogOK when the person confirms; it
// reads and sets the items through the TbxFileDialogControls it is given. The text of an item
// that holds entries (a list or pop-up) is its selected entry's text.
//
// The reply names a file of the folder shown and nothing else: an open dialog answers a listed
// file; a save dialog answers the typed name in the folder shown, and a typed name that is not
// a plain name of that folder (one with '/' or ':', ".", "..", a control character, more than 63
// characters) is refused with a message and the dialog stays open.
//
// tbxStandardFileChoose is a chooser (tbxdialogs.h) that makes the dialog, runs the caller's
// hook through it, and hands it to the presenter: the drawn form that shows it to a person or a
// script (tbxstandardfilewindow.h), or a test's own. Without a presenter every dialog is
// cancelled.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/interaction/tbxdialogs.h"

inline constexpr int16_t kTbxFileDialogInit = -1;
inline constexpr int16_t kTbxFileDialogOK = 1;
inline constexpr int16_t kTbxFileDialogCancel = 2;
inline constexpr int16_t kTbxFileTypeItem = 1136;
inline constexpr int16_t kTbxFileNameItem = 1152;

// The items of the running dialog as a hook uses them (the hook's dialog argument). Selections
// are indices from 0; getText writes at most capacity - 1 bytes and a zero.
struct TbxFileDialogControls {
    void* context;
    void (*appendEntry)(void* context, int16_t item, const char* text);
    int32_t (*selection)(void* context, int16_t item);
    void (*select)(void* context, int16_t item, int32_t index);
    void (*getText)(void* context, int16_t item, char* text, int32_t capacity);
    void (*setText)(void* context, int16_t item, const char* text);
    void (*show)(void* context, int16_t item, bool shown);
    void (*message)(void* context, const char* text);
};

class TbxFileDialog {
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
        TbxFourCC type = 0;
    };
    struct Item {
        std::vector<std::string> entries;
        int32_t selection = 0;
        std::string text;
        bool shown = true;
    };

    // Lists the default folder; a save dialog's name item starts with the default name.
    explicit TbxFileDialog(const TbxChooserRequest& request);
    TbxFileDialog(const TbxFileDialog&) = delete;
    TbxFileDialog& operator=(const TbxFileDialog&) = delete;

    bool isSave() const { return save_; }
    const std::string& prompt() const { return prompt_; }
    // The template of the custom items (0 for none).
    int16_t templateId() const { return templateId_; }
    int32_t folder() const { return folder_; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Runs the hook with kTbxFileDialogInit (the chooser does this before presenting).
    void start();
    // Moves into a listed folder / to the folder holding this one; false when there is none.
    bool openFolder(const std::string& name);
    bool openParent();
    // Open dialogs: chooses a listed file; false when there is none of that name.
    bool selectFile(const std::string& name);
    // A person's edits of an item: they do not run the hook.
    void setText(int16_t item, const std::string& text);
    void select(int16_t item, int32_t index);
    // A click on a template item, and a new choice in the file-type list: the hook runs.
    void hit(int16_t item);
    void chooseType(int32_t index);
    // OK: true, with the reply filled, when the dialog can close; false (a message says why)
    // when there is nothing to answer or the typed name is refused.
    bool confirm(TbxFileReply& reply);

    const Item& item(int16_t id) { return items_[id]; }
    std::string textOf(int16_t id);
    const std::vector<std::string>& messages() const { return messages_; }

private:
    void list();
    void runHook(int16_t item);
    TbxFileDialogControls controls();

    bool save_ = false;
    std::string prompt_;
    int16_t templateId_ = 0;
    int32_t folder_ = 0;
    std::vector<Entry> entries_;
    std::string selected_;
    int16_t typeCount_ = -1;
    std::vector<TbxFourCC> types_;
    TbxFileFilter fileFilter_ = nullptr;
    TbxDialogHook hook_ = nullptr;
    void* hookData_ = nullptr;
    std::map<int16_t, Item> items_;
    std::vector<std::string> messages_;
};

// Shows a dialog and lets a person act on it until confirm answers true or the person cancels.
// True when confirmed (the reply filled by confirm).
struct TbxFileDialogPresenter {
    bool (*run)(TbxFileDialog& dialog, TbxFileReply& reply, void* context);
    void* context;
};
// The toolbox layer's own table: the presenter (none: every dialog is cancelled).
TbxFileDialogPresenter& tbxFileDialogPresenter();
// The chooser over TbxFileDialog and the presenter.
void tbxStandardFileChoose(const TbxChooserRequest& request, TbxFileReply* reply);

// A reply for a file named by a host path (a dropped file, a hand-over): chosen when the path
// names an existing file, not a folder. The five leading numbers are not used (0).
void TbxFileReplyFromPath(int32_t, int32_t, int32_t, int32_t, int32_t, const char* path, TbxFileReply* reply);

// ---- Start-up documents ----
// What TbxStartupDocument fills: the folder (its directory id), the file's type and its name.
struct TbxStartupDocumentRecord {
    int32_t folder;
    TbxFourCC type;
    TbxPStr name[64];
};
// The documents named on the command line, in order: each path whose folder exists and whose
// name is acceptable; the file itself may be missing (opening it then reports that).
void tbxSetStartupDocuments(const std::vector<std::string>& paths);
int16_t TbxCountStartupDocuments();
// Document index (from 1); -50 for an index out of range.
int16_t TbxStartupDocument(int16_t index, TbxStartupDocumentRecord* record);
