// The resource chooser: lists the resources of some types in a file's resource part and lets the
// user pick one. A file with exactly one such resource is chosen without asking.
#pragma once
#include "runtime/core/types.h"

// The window that shows the labels and answers the chosen index (0-based) or -1 when the user
// cancels. It belongs to the application framework; until that exists the default answers -1.
// listView receives the window's item list, retained.
struct ResourceChooserWindow {
    int32_t (*run)(ClassId windowClass, ClassId listViewClass, int32_t textId, ObjRef labels, int32_t setting,
                   ObjRef* listView);
};
ResourceChooserWindow& resourceChooserWindow();

struct ResourceChooser;
using ChooserNamingFn = int32_t (*)(uint32_t type, int32_t id, const char* name, void* record,
                                    ObjRef stream);

struct ResourceChooser {
    ObjRef labels = kNullObject;    // MListExt of MString labels (retained)
    ObjRef entries = kNullObject;   // ResList of {type, id, 0} (retained)
    ObjRef stream = kNullObject;    // MResStrm over the file (retained)
    ObjRef file = kNullObject;      // not retained
    ObjRef listView = kNullObject;  // the running window's list (retained while set)
    ChooserNamingFn naming = nullptr;
    ClassId windowClass{};
    ClassId listViewClass{};
    int16_t open = 0;
    int16_t count = 0;
    int16_t setting = 0;
};

void initResourceChooser(ResourceChooser& record, ObjRef file);
int32_t chooseResource(ResourceChooser& record, const uint32_t* types, int32_t typeCount);
void disposeResourceList(ResourceChooser& record);
int32_t addResourceToChooser(uint32_t type, int32_t id, const char* name, void* record, ObjRef stream);
void swapChooserEntries(ResourceChooser& record, int32_t i, int32_t j);
