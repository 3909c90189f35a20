// Fuzz target of menu layouts: the bytes are a 'MML3' layout and the 'MENU' resources it may
// name. Input: a big-endian 16-bit length and that many bytes of layout, then 'MENU' resources,
// each a 16-bit id, a 16-bit length and its bytes. A layout is refused with a failure or makes a
// menu object, which is installed, updated, chosen from, grown and shrunk.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "framework/menus/mmenu.h"
#include "framework/services/appentries.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/interaction/tbxmenus.h"
#include "runtime/core/failure.h"

namespace {

constexpr int16_t kLayoutId = 1000;

// A fresh resource file for one input, open read-write; its folder goes with it.
struct InputFile {
    // Stays empty until the folder exists, so the destructor never removes a path that was not
    // made here.
    std::string folder;
    int16_t reference = -1;
    // Each early return leaves reference at -1, which the entry point takes as a reason to skip
    // the input; a folder already made is still removed by the destructor.
    InputFile() {
        char made[] = "/tmp/menufuzzXXXXXX";
        if (mkdtemp(made) == nullptr) return;
        folder = made;
        const std::string path = folder + "/Layouts";
        TbxFileSpec spec{};
        if (tbxFileSpecFromHostPath(path.c_str(), &spec) != 0) return;
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        reference = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
    }
    // The resource file is closed before the folder that holds it is deleted.
    ~InputFile() {
        if (reference > 0) TbxResourceFileClose(reference);
        std::error_code error;
        if (!folder.empty()) std::filesystem::remove_all(folder, error);
    }
};

// Adds to the current resource file, so the caller selects the target first. Once the add succeeds
// the block belongs to that file; it is disposed of here only when the add reports an error.
void addResource(TbxFourCC type, int16_t id, const uint8_t* bytes, size_t size) {
    const TbxHandle data = TbxBlockNew(static_cast<int32_t>(size));
    if (data == 0) return;
    if (size > 0) std::memcpy(TbxBlockPointer(data), bytes, size);
    const uint8_t noName[1] = {0};
    TbxResourceAdd(data, type, id, noName);
    if (TbxResourceResult() != 0) TbxBlockDispose(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x4000) return 0;
    InputFile input;
    const int16_t file = input.reference;
    if (file <= 0) return 0;
    TbxByteCursor in(data, size);
    const uint16_t layoutLength = in.u16be();
    // The claimed length is capped by the input's size, so 10 bytes claiming 65535 allocate 10.
    std::vector<uint8_t> layout(std::min<size_t>(layoutLength, size));
    in.read(layout.data(), layout.size());
    const int16_t saved = TbxResourceCurrentFile();
    TbxResourceFileSelect(file);
    addResource(tbxFourCC("MML3"), kLayoutId, layout.data(), layout.size());
    std::vector<int16_t> menuIds;
    // Another menu needs its four header bytes, and at most 16 are added. The ids collected serve
    // only as that count.
    while (!in.failed() && in.remaining() >= 4 && menuIds.size() < 16) {
        const int16_t id = static_cast<int16_t>(in.u16be());
        const uint16_t length = in.u16be();
        std::vector<uint8_t> bytes(std::min<size_t>(length, in.remaining()));
        in.read(bytes.data(), bytes.size());
        addResource(tbxFourCC("MENU"), id, bytes.data(), bytes.size());
        menuIds.push_back(id);
    }
    TbxResourceFileSelect(saved);

    // A copy, not a reference, so that the whole table can be put back after the run.
    const ApplicationEntries entries = applicationEntries();
    // Choosing an item below then reaches a handler that does nothing instead of a real command.
    applicationEntries().doCommand = [](int32_t, ObjRef, int32_t) {};
    tryWithFailureFrame([&] {
        Retained menus(sendClass(sel::MMenu::Create, cls::MMenu, kLayoutId));
        if (!menus) return;
        ObjRef m = menus.get();
        send(sel::MMenu::Install, m);
        send(sel::MMenu::UpdateItems, m);
        // The count is read again on every pass because the body inserts items; the limit of 64
        // ends the loop even if each pass adds one.
        for (int32_t i = 0; i < menuEntryCount(m) && i < 64; ++i) {
            const MenuEntry e = menuEntryAt(m, i);
            send(sel::MMenu::SetItemValue, m, e.commandNumber, e.commandNumber & 7);
            send(sel::MMenu::EnableItem, m, e.commandNumber, (i & 1) != 0);
            // The menu id goes in the high 16 bits and the item in the low ones: menu 3, item 2
            // gives 0x00030002.
            send(sel::MMenu::HandleMenuChoice, m, (e.menuId << 16) | e.firstItem);
            // The position starts at -2, so the first two entries also try negative positions.
            send(sel::MMenu::AppendChoice, m, e.commandNumber, i - 2, "-choice", (i & 2) != 0);
            char text[256];
            send(sel::MMenu::GetItemText, m, e.commandNumber, 0, text);
            send(sel::MMenu::InsertItem, m, e.commandNumber, -1, "Item", 9000 + i, (i % 3 == 0) ? 5 : 1);
        }
        send(sel::MMenu::SetModalState, m, true);
        send(sel::MMenu::SetModalState, m, false);
        // Runs from the end so that removals don't shift the entries still to visit. The lower
        // bound follows the shrinking count: from 20 entries it starts at 12 and drops as they go.
        for (int32_t i = menuEntryCount(m) - 1; i >= 0 && i >= menuEntryCount(m) - 8; --i) {
            const MenuEntry e = menuEntryAt(m, i);
            send(sel::MMenu::RemoveChoice, m, e.commandNumber, 0);
            send(sel::MMenu::ClearChoices, m, e.commandNumber);
            send(sel::MMenu::RemoveItem, m, e.commandNumber);
        }
        send(sel::MMenu::UpdateItems, m);
        send(sel::MMenu::Uninstall, m);
    });
    // Outside the failure frame, so the handlers come back even when a call above failed and
    // Uninstall was skipped.
    applicationEntries() = entries;
    TbxMenuClearAll();
    TbxResourceFileSelect(saved);
    return 0;
}
