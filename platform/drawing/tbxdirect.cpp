#include "platform/drawing/tbxdirect.h"

bool TbxRegionRowPainter::storesOneValue(TbxRowStore& store) const {
    if (fPort == nullptr) return false;
    const TbxPortRecord& r = *fPort;
    if (r.penVisible < 0 || r.bits.baseAddr == nullptr || r.bits.pixelSize != 32) return false;
    uint64_t rows;
    std::memcpy(&rows, r.pen.pattern.rows, sizeof rows);
    if (rows != 0 && rows != ~uint64_t{0}) return false;
    // A solid pattern: every pixel is on or every pixel off (the not modes turn them over). Copy
    // sets on pixels to the foreground and off ones to the background; or sets on pixels to the
    // foreground and bic to the background, leaving off ones alone; xor inverts.
    const bool on = (rows != 0) != ((fMode & 4) != 0);
    const int32_t op = fMode & 3;
    if (op == 2 || (!on && op != 0)) return false;
    store.value = op == 1 ? fFore : op == 3 ? fBack : on ? fFore : fBack;
    store.base = r.bits.baseAddr;
    store.rowBytes = r.bits.rowBytes;
    store.top = r.bits.bounds.top;
    store.left = r.bits.bounds.left;
    store.limit = fLimit;
    return true;
}
