/*
 * Runs the file choosing behind the open and save dialogs without drawing anything itself. A
 * TbxFileDialog holds the folder shown, its listing, the items and their text; a presenter drives
 * it through calls such as openFolder, selectFile, setText and confirm, and the program's hook
 * changes items through a table of functions. tbxStandardFileChoose ties these together: it builds
 * the dialog, runs the hook once, lets the presenter work and copies out an accepted answer. Paths
 * from the host, including the documents of the command line, become file specifications here as
 * well.
 */
#include "platform/interaction/tbxstandardfile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// The first byte is the length and the characters follow, with no closing zero expected.
std::string fromPStr(const TbxPStr* text) {
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The capacity includes the length byte, so a buffer of 256 takes up to 255 characters. Longer
// text is refused whole, not cut, and out is left as it was.
bool toPStr(const std::string& text, TbxPStr* out, size_t capacity) {
    if (text.size() >= capacity || text.size() > 255) return false;
    out[0] = static_cast<TbxPStr>(text.size());
    std::memcpy(out + 1, text.data(), text.size());
    return true;
}

// A name of the folder itself: nothing that could reach another folder.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > static_cast<size_t>(kTbxMaxNameLength)) return false;
    if (name == "." || name == "..") return false;
    // Read as unsigned so that characters above 127, such as accented letters, do not turn
    // negative and fall under the control characters.
    for (unsigned char c : name)
        if (c == '/' || c == ':' || c < 32 || c == 127) return false;
    return true;
}

// Stands in until a presenter is installed, so a request made before then ends as if the person
// had cancelled.
bool cancelEveryDialog(TbxFileDialog&, TbxFileReply&, void*) { return false; }

TbxFileDialog& dialogOf(void* context) { return *static_cast<TbxFileDialog*>(context); }

// The toolbox layer's own table: the documents of the command line.
std::vector<TbxStartupDocumentRecord>& startupDocuments() {
    static std::vector<TbxStartupDocumentRecord> documents;
    return documents;
}

}  // namespace

TbxFileDialog::TbxFileDialog(const TbxChooserRequest& request)
    : save_(request.kind == 3),
      prompt_(request.prompt),
      templateId_(request.templateId),
      typeCount_(request.typeCount),
      fileFilter_(request.fileFilter),
      hook_(request.hook),
      hookData_(request.hookData) {
    // The types are copied, so later listings do not depend on the request's array.
    if (request.types && typeCount_ > 0) types_.assign(request.types, request.types + typeCount_);
    if (save_) items_[kTbxFileNameItem].text = request.defaultName;
    int16_t volume = 0;
    // The folder has to be settled before list reads it; without a default directory the root is
    // shown.
    if (TbxGetDefaultDirectory(&volume, &folder_) != kTbxNoError) folder_ = kTbxRootDirectory;
    list();
}

// Rebuilds the listing for folder_ and drops the selection, which named a file of the earlier
// listing.
void TbxFileDialog::list() {
    entries_.clear();
    selected_.clear();
    TbxPStr name[256] = {0};
    TbxParamBlock block{};
    block.name = name;
    block.volume = kTbxVolume;
    block.directoryId = folder_;
    // Each step of the walk writes into the same name buffer, so the name is copied into the entry
    // at once. Every branch returns true: an entry filtered out is left off the list and the walk
    // goes on.
    tbxWalkCatalog(&block, [&](TbxParamBlock* entry) {
        Entry e;
        e.name = fromPStr(name);
        e.isFolder = (entry->attributes & kTbxAttributeFolder) != 0;
        e.type = entry->type;
        if (!e.isFolder) {
            // A negative count admits every type, while a count of 0 leaves types_ empty and so
            // hides every file. Folders skip both filters, which keeps them open to browsing.
            if (typeCount_ >= 0 && std::find(types_.begin(), types_.end(), e.type) == types_.end()) return true;
            // A filter that returns true hides the file.
            if (fileFilter_ && fileFilter_(entry, hookData_)) return true;
        }
        entries_.push_back(std::move(e));
        return true;
    });
}

// Called once before the presenter runs, so the hook can fill lists and set text before anything
// is shown.
void TbxFileDialog::start() { runHook(kTbxFileDialogInit); }

// The name must be a folder in the current listing, so a path or an unlisted name is refused. The
// lookup then writes the found folder's own number over directoryId, which becomes the new
// folder_. On failure the folder and listing stay unchanged.
bool TbxFileDialog::openFolder(const std::string& name) {
    const bool listed =
        std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.isFolder && e.name == name; });
    TbxPStr pname[256];
    if (!listed || !toPStr(name, pname, sizeof pname)) return false;
    TbxParamBlock block{};
    block.name = pname;
    block.volume = kTbxVolume;
    block.directoryId = folder_;
    block.index = 0;
    if (TbxGetCatalogInfo(&block) != kTbxNoError || !(block.attributes & kTbxAttributeFolder)) return false;
    folder_ = block.directoryId;
    list();
    return true;
}

bool TbxFileDialog::openParent() {
    if (folder_ == kTbxRootDirectory) return false;
    TbxParamBlock block{};
    block.volume = kTbxVolume;
    block.directoryId = folder_;
    // Asks about the folder itself rather than an entry in it, so no name is given and parentId
    // leads upward.
    block.index = -1;
    if (TbxGetCatalogInfo(&block) != kTbxNoError || block.parentId < kTbxRootDirectory) return false;
    folder_ = block.parentId;
    list();
    return true;
}

bool TbxFileDialog::selectFile(const std::string& name) {
    for (const Entry& e : entries_)
        if (!e.isFolder && e.name == name) {
            selected_ = name;
            return true;
        }
    return false;
}

// This and select only store the value; hit and chooseType are the calls that also run the hook.
void TbxFileDialog::setText(int16_t item, const std::string& text) { items_[item].text = text; }

void TbxFileDialog::select(int16_t item, int32_t index) { items_[item].selection = index; }

void TbxFileDialog::hit(int16_t item) { runHook(item); }

void TbxFileDialog::chooseType(int32_t index) {
    // Stored before the hook runs, so a hook that asks for the selection gets the new one.
    items_[kTbxFileTypeItem].selection = index;
    runHook(kTbxFileTypeItem);
}

// An item that has been given entries acts as a list, and its text is the entry selected;
// otherwise its own text counts. A selection outside the list gives an empty string: with 3
// entries, 0 to 2 are valid.
std::string TbxFileDialog::textOf(int16_t id) {
    const Item& it = items_[id];
    if (!it.entries.empty()) {
        if (it.selection >= 0 && static_cast<size_t>(it.selection) < it.entries.size())
            return it.entries[static_cast<size_t>(it.selection)];
        return std::string();
    }
    return it.text;
}

// Checks the name in stages and fills the reply only when all have passed; until then it is blank,
// so a refusal cannot leave an earlier answer behind. Opening with nothing selected is refused
// without a message.
bool TbxFileDialog::confirm(TbxFileReply& reply) {
    reply = TbxFileReply{};
    const std::string name = save_ ? textOf(kTbxFileNameItem) : selected_;
    if (!save_ && name.empty()) return false;
    if (save_ && !plainName(name)) {
        messages_.push_back("\"" + name + "\" is not a name for a file in this folder.");
        return false;
    }
    if (save_ && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.isFolder && e.name == name; })) {
        messages_.push_back("\"" + name + "\" is a folder.");
        return false;
    }
    TbxPStr pname[256];
    TbxFileSpec spec{};
    if (!toPStr(name, pname, sizeof pname)) return false;
    const int16_t result = TbxMakeFileSpec(kTbxVolume, folder_, pname, &spec);
    // When saving, a file that is not found is the usual case of a new name, and its specification
    // is still used. When opening, it is an error.
    if (result != kTbxNoError && !(save_ && result == kTbxFileNotFound)) {
        messages_.push_back("\"" + name + "\" cannot be used here.");
        return false;
    }
    // Whatever the file system made of the name, the reply stays in the folder shown.
    if (spec.parentId != folder_ || fromPStr(spec.name) != name) return false;
    // The hook hears of OK only for a name that passed every check, and before the reply is filled
    // in.
    runHook(kTbxFileDialogOK);
    reply.chosen = 1;
    reply.spec = spec;
    TbxFourCC creator = 0;
    tbxFileCodesForName(name.c_str(), &reply.type, &creator);
    return true;
}

void TbxFileDialog::runHook(int16_t item) {
    // The table lives on the stack for this one call, so a hook must not keep its address.
    if (!hook_) return;
    TbxFileDialogControls table = controls();
    hook_(item, &table, hookData_);
}

TbxFileDialogControls TbxFileDialog::controls() {
    TbxFileDialogControls c{};
    // The functions below capture nothing and find their dialog through this pointer, which the
    // hook has to pass back as their first argument.
    c.context = this;
    c.appendEntry = [](void* x, int16_t item, const char* text) { dialogOf(x).items_[item].entries.push_back(text); };
    c.selection = [](void* x, int16_t item) { return dialogOf(x).items_[item].selection; };
    c.select = [](void* x, int16_t item, int32_t index) { dialogOf(x).items_[item].selection = index; };
    c.getText = [](void* x, int16_t item, char* text, int32_t capacity) {
        if (capacity <= 0) return;
        const std::string t = dialogOf(x).textOf(item);
        // One byte is kept for the closing zero: with a capacity of 8, a text of 10 bytes is cut
        // to 7.
        const size_t n = std::min(t.size(), static_cast<size_t>(capacity - 1));
        std::memcpy(text, t.data(), n);
        text[n] = 0;
    };
    c.setText = [](void* x, int16_t item, const char* text) { dialogOf(x).items_[item].text = text; };
    c.show = [](void* x, int16_t item, bool shown) { dialogOf(x).items_[item].shown = shown; };
    c.message = [](void* x, const char* text) { dialogOf(x).messages_.push_back(text); };
    return c;
}

TbxFileDialogPresenter& tbxFileDialogPresenter() {
    // Layer-wide seam, filled at start-up.
    static TbxFileDialogPresenter presenter{&cancelEveryDialog, nullptr};
    return presenter;
}

void tbxStandardFileChoose(const TbxChooserRequest& request, TbxFileReply* reply) {
    TbxFileDialog dialog(request);
    dialog.start();
    TbxFileReply answer{};
    const TbxFileDialogPresenter& presenter = tbxFileDialogPresenter();
    // Both the presenter's result and the chosen mark are needed. On a cancel the caller's reply
    // is not touched, so its earlier contents remain.
    if (!presenter.run(dialog, answer, presenter.context) || !answer.chosen) return;
    if (reply) *reply = answer;
}

// The five numbers are not used. Unlike tbxStandardFileChoose, this blanks the reply first and
// sets chosen last, so any early return reads as nothing chosen.
void TbxFileReplyFromPath(int32_t, int32_t, int32_t, int32_t, int32_t, const char* path, TbxFileReply* reply) {
    if (!reply) return;
    *reply = TbxFileReply{};
    if (!path || !*path || std::strlen(path) >= 4096) return;
    namespace fs = std::filesystem;
    std::error_code error;
    // Folds "." and ".." by the text alone, without asking the disk: "a/../b" becomes "b".
    const fs::path normal = fs::path(path).lexically_normal();
    if (!fs::is_regular_file(normal, error)) return;
    TbxFileSpec spec{};
    if (tbxFileSpecFromHostPath(normal.c_str(), &spec) != kTbxNoError) return;
    reply->spec = spec;
    TbxFourCC creator = 0;
    const std::string name = fromPStr(spec.name);
    tbxFileCodesForName(name.c_str(), &reply->type, &creator);
    reply->chosen = 1;
}

// Replaces the whole list. Paths that cannot be turned into a named specification are passed over,
// so positions in the list may differ from those on the command line.
void tbxSetStartupDocuments(const std::vector<std::string>& paths) {
    std::vector<TbxStartupDocumentRecord>& documents = startupDocuments();
    documents.clear();
    for (const std::string& path : paths) {
        const std::string normal = std::filesystem::path(path).lexically_normal().string();
        TbxFileSpec spec{};
        const int16_t result = tbxFileSpecFromHostPath(normal.c_str(), &spec);
        // A document that does not exist yet is kept, since the program may want to create it;
        // other failures and empty names are skipped.
        if ((result != kTbxNoError && result != kTbxFileNotFound) || spec.name[0] == 0) continue;
        TbxStartupDocumentRecord record{};
        record.folder = spec.parentId;
        // Copies as many bytes as the record's name holds, length byte included, so spec.name must
        // be at least that large.
        std::memcpy(record.name, spec.name, sizeof record.name);
        TbxFourCC creator = 0;
        tbxFileCodesForName(fromPStr(spec.name).c_str(), &record.type, &creator);
        documents.push_back(record);
    }
}

int16_t TbxCountStartupDocuments() { return static_cast<int16_t>(startupDocuments().size()); }

// Counts from 1: index 1 is the first document, and 0 or anything past the count is refused with
// the record left as it was.
int16_t TbxStartupDocument(int16_t index, TbxStartupDocumentRecord* record) {
    const auto& documents = startupDocuments();
    if (!record || index < 1 || static_cast<size_t>(index) > documents.size()) return kTbxBadParameter;
    *record = documents[static_cast<size_t>(index) - 1];
    return kTbxNoError;
}
