// Interface templates for tests, written by hand into a resource file of the test's own: the
// byte builders of 'DLOG', 'DITL', 'ALRT' and 'CNTL' data, and a file that is open and current
// for the fixture's lifetime.
#pragma once
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"

namespace templates {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}
inline void putRect(Bytes& b, int top, int left, int bottom, int right) {
    put16(b, top), put16(b, left), put16(b, bottom), put16(b, right);
}
inline void putPStr(Bytes& b, const std::string& s) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
inline Bytes pstr(const std::string& s) {
    Bytes b;
    putPStr(b, s);
    return b;
}

// One item of a 'DITL': its box, kind byte, and a text (kinds with text) or a resource id
// (controls, icons, pictures).
struct Item {
    int top, left, bottom, right;
    uint8_t kind;
    std::string text;
    int resourceId = -1;
};
inline Bytes itemList(const std::vector<Item>& items) {
    Bytes b;
    put16(b, static_cast<int>(items.size()) - 1);
    for (const Item& i : items) {
        b.insert(b.end(), {0, 0, 0, 0});  // the item's handle
        putRect(b, i.top, i.left, i.bottom, i.right);
        b.push_back(i.kind);
        if (i.resourceId >= 0) {
            b.push_back(2);
            put16(b, i.resourceId);
        } else {
            putPStr(b, i.text);
            if (i.text.size() % 2 == 1) b.push_back(0);  // items start on even offsets
        }
    }
    return b;
}

// 'DLOG': content bounds (screen), a modal box, visible, no close box, the item list's id.
inline Bytes dialog(int top, int left, int bottom, int right, int itemsId) {
    Bytes b;
    putRect(b, top, left, bottom, right);
    put16(b, 1), put16(b, 1), put16(b, 0);  // definition, visible, close box
    put16(b, 0), put16(b, 0);               // reference
    put16(b, itemsId);
    putPStr(b, "");
    return b;
}

// 'ALRT': bounds, the item list's id and the stage word.
inline Bytes alert(int top, int left, int bottom, int right, int itemsId, uint16_t stages) {
    Bytes b;
    putRect(b, top, left, bottom, right);
    put16(b, itemsId);
    put16(b, stages);
    return b;
}

// A resource file in a folder of its own, open and current while the object lives.
class File {
public:
    File() {
        char pattern[] = "/tmp/fontdesk-templates-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        saved_ = TbxResourceCurrentFile();
        const std::string path = root_ + "/templates";
        TbxFileSpec spec{};
        tbxFileSpecFromHostPath(path.c_str(), &spec);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        ref_ = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
    }
    ~File() {
        if (ref_ > 0) TbxResourceFileClose(ref_);
        if (saved_ != 0) TbxResourceFileSelect(saved_);
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open() const { return ref_ > 0; }
    void add(const char (&type)[5], int16_t id, const Bytes& bytes) const {
        const TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
        addBlock(type, id, h);
    }
    void addBlock(const char (&type)[5], int16_t id, TbxHandle h) const {
        TbxResourceAdd(h, tbxFourCC(type), id, pstr("").data());
    }

private:
    std::string root_;
    int16_t saved_ = 0, ref_ = 0;
};

}  // namespace templates
