// Resource files as tests read them back: the ids of one type in a resource stream (MResStrm)
// open for reading, in the order the stream walks them.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/io/stream.h"

inline std::vector<int32_t> resourceIdsOf(ObjRef stream, uint32_t type) {
    std::vector<int32_t> ids;
    send(sel::MResStrm::ForEachResource, stream, type, false,
         [](uint32_t, int32_t id, const char*, void* data, ObjRef) {
             static_cast<std::vector<int32_t>*>(data)->push_back(id);
             return 0;
         },
         static_cast<void*>(&ids));
    return ids;
}
