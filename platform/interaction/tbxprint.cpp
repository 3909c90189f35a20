/*
 * Turns drawing into one PostScript file or a series of PNG files, one document at a time. A
 * single static PrintManager holds the state the calls share: the last error, the output path and
 * the open document. Opening a document copies the print record, makes a one-bit pixel buffer and
 * points a port at it; each page is drawn into that same buffer and written out when it closes.
 * Page calls compare their port with the manager's, so they work only between opening and closing
 * the document. A page that cannot be written sets the error while the document stays open, so the
 * caller has to ask.
 */
#include "platform/interaction/tbxprint.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"

namespace {

// The resolutions the printer has, all square.
constexpr int16_t kResolutions[] = {72, 144, 300, 600};

// The presenter's starting answers. False counts as cancelled, so until a presenter is installed
// the dialog calls return false and leave the record and the output path as they were.
bool noDialog(TbxPrintRecord&, void*) { return false; }
bool noJobDialog(TbxPrintRecord&, std::string&, void*) { return false; }

// The toolbox layer's own table: the print manager and the document being printed.
struct PrintManager {
    int32_t openCount = 0;
    int16_t error = 0;
    std::string outputPath;
    // The document.
    TbxPort port = 0;
    // The document's own copy, taken when it opens: later changes to the caller's block do not
    // reach the pages.
    TbxPrintRecord record{};
    // The pixels of the one page in hand, used again for the next. map.baseAddr points into this
    // vector, so its storage must not move while the port is open.
    std::vector<uint8_t> bits;
    TbxBitMap map;
    // Kept here because the port record holds a pointer to it; the table must last as long as the
    // port.
    TbxDrawingProcs procs{};
    void (*standardComment)(int16_t, int16_t, TbxHandle) = nullptr;
    FILE* out = nullptr;
    std::string target;
    int32_t pages = 0;
    bool pageOpen = false;
    // PostScript gathered from the page's comments, written out ahead of its pixels when the page
    // closes.
    std::string pagePostScript;
};

PrintManager& manager() {
    // Layer-wide, like the host's one print manager.
    static PrintManager m;
    return m;
}

// Accepts a block only when it is exactly 120 bytes long. Callers edit the copy and write it back,
// so a refused or cancelled change leaves the block alone.
bool readRecord(TbxHandle block, TbxPrintRecord& record) {
    if (TbxBlockGetSize(block) != static_cast<int32_t>(sizeof record) || !TbxBlockPointer(block)) return false;
    std::memcpy(&record, TbxBlockPointer(block), sizeof record);
    return true;
}

// Copies the whole record without looking at the block's size: the block must already be 120 bytes
// long, which an earlier readRecord or the resize in TbxPrintRecordSetDefaults has settled.
void writeRecord(TbxHandle block, const TbxPrintRecord& record) {
    if (uint8_t* p = TbxBlockPointer(block)) std::memcpy(p, &record, sizeof record);
}

// At 72 pixels an inch the paper is 774 + 18 = 792 pixels high, which is 11 inches, and 594 + 18 =
// 612 wide, which is 8.5. It starts at -18 because the page's corner, not the paper's, is the
// origin.
TbxPrintRecord defaults() {
    TbxPrintRecord r{};
    r.iPrVersion = kTbxPrintVersion;
    r.iVRes = r.iHRes = 72;
    r.rPaper = TbxRect16{-18, -18, 774, 594};  // 8.5 x 11 inches
    r.rPage = TbxRect16{0, 0, 756, 576};
    r.deviceKind = kTbxPrintPostScript;
    r.iPageV = 1100;
    r.iPageH = 850;
    r.iFstPage = 1;
    r.iLstPage = 9999;
    r.iCopies = 1;
    return r;
}

bool knownResolution(int16_t x, int16_t y) {
    if (x != y) return false;
    for (int16_t r : kResolutions)
        if (r == x) return true;
    return false;
}

// Multiplies in 32 bits, since the product outgrows 16: 774 taken from 72 to 300 is 774 * 300 / 72
// = 3225. The division drops any fraction.
TbxRect16 scaled(const TbxRect16& r, int32_t to, int32_t from) {
    auto s = [&](int16_t v) { return static_cast<int16_t>(int32_t(v) * to / from); };
    return TbxRect16{s(r.top), s(r.left), s(r.bottom), s(r.right)};
}

// Takes the place of the standard comment proc in the document's port and still calls it first.
// Only kind 192 is gathered, and its length is cut to the block's real size, so a size given too
// large does not read past the end.
void captureComment(int16_t kind, int16_t size, TbxHandle data) {
    PrintManager& m = manager();
    if (m.standardComment) m.standardComment(kind, size, data);
    if (kind != 192 || size <= 0 || data == 0) return;
    const uint8_t* p = TbxBlockPointer(data);
    if (!p) return;
    const int32_t n = std::min<int32_t>(size, TbxBlockGetSize(data));
    m.pagePostScript.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    // The line break keeps the last word of one comment from running into the first of the next.
    m.pagePostScript += '\n';
}

// Points of the paper (origin bottom-left, y up) from the record's pixels.
double points(int32_t pixels, int16_t resolution) { return pixels * 72.0 / resolution; }

bool writeText(PrintManager& m, const std::string& text) {
    return m.out && std::fwrite(text.data(), 1, text.size(), m.out) == text.size();
}

// With the default record left is 18, top is 792 - 18 = 774 and the image measures 576 x 756
// points, so its lower edge lies at 774 - 756 = 18. Once a write fails the later ones are skipped,
// and the answer is false.
bool writePostScriptPage(PrintManager& m) {
    const TbxPrintRecord& r = m.record;
    const double left = points(r.rPage.left - r.rPaper.left, r.iHRes);
    const double paperHeight = points(r.rPaper.bottom - r.rPaper.top, r.iVRes);
    const double top = paperHeight - points(r.rPage.top - r.rPaper.top, r.iVRes);
    const int32_t width = r.rPage.right - r.rPage.left, height = r.rPage.bottom - r.rPage.top;
    const double w = points(width, r.iHRes), h = points(height, r.iVRes);
    char line[512];
    std::snprintf(line, sizeof line, "%%%%Page: %d %d\n", m.pages, m.pages);
    bool ok = writeText(m, line);
    // The passed-through PostScript in the page's coordinates: points, y down.
    std::snprintf(line, sizeof line, "gsave %.4f %.4f translate 1 -1 scale\n", left, top);
    ok = ok && writeText(m, line) && writeText(m, m.pagePostScript) && writeText(m, "grestore\n");
    // The drawn pixels: black where set.
    std::snprintf(line, sizeof line,
                  "gsave %.4f %.4f translate %.4f %.4f scale\n%d %d true [%d 0 0 %d 0 %d] currentfile /ASCIIHexDecode "
                  "filter imagemask\n",
                  left, top - h, w, h, width, height, width, -height, height);
    ok = ok && writeText(m, line);
    // Only bytes holding page pixels go out, while the buffer's rows are padded to 32 bits: a
    // width of 600 gives 75 bytes here but 76 in map.rowBytes, which is why the row address uses
    // the latter.
    const int32_t rowBytes = (width + 7) / 8;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<size_t>(rowBytes) * 2 + 2);
    // Rows go out from the top down; the negative height in the image matrix above makes the first
    // one land at the top.
    for (int32_t v = 0; ok && v < height; ++v) {
        hex.clear();
        const uint8_t* row = m.map.baseAddr + static_cast<size_t>(v) * static_cast<size_t>(m.map.rowBytes);
        for (int32_t i = 0; i < rowBytes; ++i) {
            hex += kHex[row[i] >> 4];
            hex += kHex[row[i] & 15];
        }
        hex += '\n';
        ok = writeText(m, hex);
    }
    return ok && writeText(m, ">\ngrestore\nshowpage\n");
}

// "out.png" and "out" both give "out-2.png" for page 2. A path that is nothing but ".png" is kept
// whole, as dropping the ending would leave no name.
std::string pngPath(const std::string& output, int32_t page) {
    std::string base = output;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    return base + "-" + std::to_string(page) + ".png";
}

}  // namespace

// Clears an error left from before, so that what the caller reads later was raised since this
// call.
int16_t TbxPrintOpen() {
    PrintManager& m = manager();
    ++m.openCount;
    m.error = 0;
    return 0;
}

void TbxPrintClose() {
    PrintManager& m = manager();
    if (m.openCount > 0) --m.openCount;
}

int16_t TbxPrintError() { return manager().error; }
void TbxPrintSetError(int16_t error) { manager().error = error; }

void TbxPrintRecordSetDefaults(TbxHandle record) {
    // The resize has to come first, because writeRecord copies 120 bytes whatever the block's
    // length.
    TbxBlockResize(record, sizeof(TbxPrintRecord));
    if (TbxMemoryResult() != kTbxNoError) {
        manager().error = kTbxOutOfMemory;
        return;
    }
    writeRecord(record, defaults());
}

// Repairs a copy and writes it back only when some byte differs. The resolution is settled first
// because the rectangles are rebuilt from it. A page range of 5 to 3 becomes 1 to 9999.
bool TbxPrintRecordValidate(TbxHandle record) {
    TbxPrintRecord r{};
    if (!readRecord(record, r) || r.iPrVersion != kTbxPrintVersion) {
        TbxPrintRecordSetDefaults(record);
        return true;
    }
    const TbxPrintRecord before = r;
    const TbxPrintRecord d = defaults();
    if (!knownResolution(r.iHRes, r.iVRes)) {
        r.iHRes = r.iVRes = d.iHRes;
        r.rPaper = d.rPaper;
        r.rPage = d.rPage;
    }
    TbxRect16 inside;
    // The intersection equals the page only when the page lies wholly within the paper. Otherwise
    // both are rebuilt at the record's resolution; at 300 the page becomes 3150 pixels high and
    // 2400 wide.
    if (TbxRectIsEmpty(r.rPage) || TbxRectIsEmpty(r.rPaper) || !TbxRectIntersect(r.rPage, r.rPaper, inside) ||
        std::memcmp(&inside, &r.rPage, sizeof inside) != 0) {
        r.rPaper = scaled(d.rPaper, r.iHRes, 72);
        r.rPage = scaled(d.rPage, r.iHRes, 72);
    }
    if (r.deviceKind != kTbxPrintPostScript && r.deviceKind != kTbxPrintRaster) r.deviceKind = d.deviceKind;
    if (r.iFstPage < 1 || r.iLstPage < r.iFstPage) {
        r.iFstPage = d.iFstPage;
        r.iLstPage = d.iLstPage;
    }
    if (r.iCopies < 1 || r.iCopies > 99) r.iCopies = 1;
    if (r.bJDocLoop > 1) r.bJDocLoop = 0;
    if (r.landscape > 1) r.landscape = 0;
    const bool changed = std::memcmp(&before, &r, sizeof r) != 0;
    if (changed) writeRecord(record, r);
    return changed;
}

// Hands out a reference, so assigning to its fields installs another presenter for the dialogs
// that follow.
TbxPrintPresenter& tbxPrintPresenter() {
    // Layer-wide seam, filled at start-up.
    static TbxPrintPresenter presenter{&noDialog, &noJobDialog, nullptr};
    return presenter;
}

bool TbxPrintStyleDialog(TbxHandle record) {
    TbxPrintRecord r{};
    if (!readRecord(record, r)) {
        manager().error = kTbxPrintBadRecord;
        return false;
    }
    const TbxPrintPresenter& p = tbxPrintPresenter();
    const uint8_t wasTurned = r.landscape;
    if (!p.style(r, p.context)) return false;
    // Turns only when the orientation has changed; confirming a landscape record again must not
    // swap its sides back. The default paper {-18, -18, 774, 594} becomes {-18, -18, 594, 774}:
    // 792 across and 612 down.
    if ((r.landscape != 0) != (wasTurned != 0)) {
        // Turning the paper swaps the across and down of the paper and of the page on it.
        auto turn = [](TbxRect16& x) { x = TbxRect16{x.left, x.top, x.right, x.bottom}; };
        turn(r.rPaper);
        turn(r.rPage);
        std::swap(r.iPageV, r.iPageH);
    }
    writeRecord(record, r);
    TbxPrintRecordValidate(record);
    return true;
}

bool TbxPrintJobDialog(TbxHandle record) {
    TbxPrintRecord r{};
    if (!readRecord(record, r)) {
        manager().error = kTbxPrintBadRecord;
        return false;
    }
    const TbxPrintPresenter& p = tbxPrintPresenter();
    // The presenter gets a copy of the path, so a cancelled dialog leaves the manager's path as it
    // was.
    std::string path = manager().outputPath;
    if (!p.job(r, path, p.context)) return false;
    manager().outputPath = path;
    writeRecord(record, r);
    TbxPrintRecordValidate(record);
    return true;
}

TbxPort TbxPrintOpenDocument(TbxHandle record, void*) {
    PrintManager& m = manager();
    // The port is tested first: with a document already open, readRecord is not reached and cannot
    // overwrite that document's record.
    if (m.port != 0 || !readRecord(record, m.record) || m.record.iPrVersion != kTbxPrintVersion) {
        m.error = kTbxPrintBadRecord;
        return 0;
    }
    if (m.outputPath.empty()) {
        m.error = kTbxFileNotFound;
        return 0;
    }
    const TbxPrintRecord& r = m.record;
    const int32_t width = r.rPage.right - r.rPage.left, height = r.rPage.bottom - r.rPage.top;
    m.map = TbxBitMap{};
    // Rows are rounded up to whole 32-bit words: a width of 576 gives 18 words, or 72 bytes.
    m.map.rowBytes = ((width + 31) / 32) * 4;
    m.map.bounds = r.rPage;
    m.map.pixelSize = 1;
    try {
        m.bits.assign(static_cast<size_t>(m.map.rowBytes) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        m.error = kTbxOutOfMemory;
        return 0;
    }
    // Taken only after assign, which may have moved the storage.
    m.map.baseAddr = m.bits.data();
    if (r.deviceKind == kTbxPrintPostScript) {
        // TbxPrintSpool builds the same ".spool" name from the output path, so the two must change
        // together.
        m.target = m.outputPath + (r.bJDocLoop == 1 ? ".spool" : "");
        m.out = std::fopen(m.target.c_str(), "wb");
        char prolog[256];
        // The page count is not known yet, so (atend) puts it off to the trailer. Adding 0.5
        // rounds the bounding box to whole points, 612 by 792 for the defaults.
        std::snprintf(prolog, sizeof prolog,
                      "%%!PS-Adobe-3.0\n%%%%BoundingBox: 0 0 %d %d\n%%%%Pages: (atend)\n%%%%EndComments\n"
                      "<< /PageSize [%.4f %.4f] >> setpagedevice\n",
                      static_cast<int>(points(r.rPaper.right - r.rPaper.left, r.iHRes) + 0.5),
                      static_cast<int>(points(r.rPaper.bottom - r.rPaper.top, r.iVRes) + 0.5),
                      points(r.rPaper.right - r.rPaper.left, r.iHRes), points(r.rPaper.bottom - r.rPaper.top, r.iVRes));
        if (!m.out || !writeText(m, prolog)) {
            if (m.out) std::fclose(m.out);
            m.out = nullptr;
            m.bits.clear();
            m.error = kTbxIOError;
            return 0;
        }
    }
    m.port = TbxPortOpen();
    TbxPortSetBitMap(m.map);
    TbxGetStandardDrawingProcs(m.procs);
    // Saved before it is replaced; captureComment calls the standard proc through this pointer.
    m.standardComment = m.procs.comment;
    m.procs.comment = &captureComment;
    TbxPortRecordOf(m.port)->procs = &m.procs;
    m.pages = 0;
    m.pageOpen = false;
    m.error = 0;
    return m.port;
}

void TbxPrintOpenPage(TbxPort port, const TbxRect16*) {
    PrintManager& m = manager();
    if (port == 0 || port != m.port) {
        m.error = kTbxPrintBadRecord;
        return;
    }
    // A page left open is written out before its pixels and PostScript are erased for the new one.
    if (m.pageOpen) TbxPrintClosePage(port);
    std::fill(m.bits.begin(), m.bits.end(), 0);
    m.pagePostScript.clear();
    ++m.pages;
    m.pageOpen = true;
}

void TbxPrintClosePage(TbxPort port) {
    PrintManager& m = manager();
    if (port == 0 || port != m.port || !m.pageOpen) return;
    m.pageOpen = false;
    bool ok;
    if (m.record.deviceKind == kTbxPrintPostScript) {
        ok = writePostScriptPage(m);
    } else {
        // The PNG is saved with the document's port current, and the caller's port is put back
        // afterwards.
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(port);
        ok = savePortPNG(port, pngPath(m.outputPath, m.pages).c_str());
        TbxPortSetCurrent(saved);
    }
    if (!ok) m.error = kTbxIOError;
}

// Works in a fixed order: the open page, the trailer, the file, the port and last the pixels,
// since the port's bitmap points into them until it is closed. Setting port to 0 lets the next
// document open; the error stays for the caller to read.
void TbxPrintCloseDocument(TbxPort port) {
    PrintManager& m = manager();
    if (port == 0 || port != m.port) return;
    if (m.pageOpen) TbxPrintClosePage(port);
    if (m.out) {
        char trailer[64];
        std::snprintf(trailer, sizeof trailer, "%%%%Trailer\n%%%%Pages: %d\n%%%%EOF\n", m.pages);
        const bool ok = writeText(m, trailer);
        // fclose stands first in the test so that the file is closed even after a failed write. It
        // can also fail by itself, when buffered data does not reach the disk.
        if (std::fclose(m.out) != 0 || !ok) m.error = kTbxIOError;
        m.out = nullptr;
    }
    if (TbxPortGetCurrent() == port) TbxPortSetCurrent(1);
    TbxPortClose(port);
    m.port = 0;
    m.bits.clear();
    m.bits.shrink_to_fit();
}

// Takes the path from the manager, not from the record, so the output path must still be the one
// the document was opened with. When there is no spool file it returns without an error.
void TbxPrintSpool(TbxHandle record, void*) {
    PrintManager& m = manager();
    TbxPrintRecord r{};
    if (!readRecord(record, r) || r.bJDocLoop != 1 || m.outputPath.empty()) return;
    std::error_code error;
    const std::string spool = m.outputPath + ".spool";
    if (!std::filesystem::exists(spool, error)) return;
    std::filesystem::rename(spool, m.outputPath, error);
    if (error) m.error = kTbxIOError;
}

// The structs all begin with the 16-bit operation, so it is read alone before the block is taken
// as one of them. An answer of 0 means only that the operation is known; whether it worked stands
// in the request's error field.
int16_t TbxPrintDriverRequest(void* request) {
    if (!request) return 2;
    int16_t operation;
    std::memcpy(&operation, request, sizeof operation);
    PrintManager& m = manager();
    switch (operation) {
    case 4: {
        auto& data = *static_cast<TbxPrintResolutionData*>(request);
        data.error = 0;
        data.rangeKind = 1;
        data.xMin = data.yMin = kResolutions[0];
        data.xMax = data.yMax = kResolutions[std::size(kResolutions) - 1];
        data.count = static_cast<int16_t>(std::size(kResolutions));
        for (size_t i = 0; i < std::size(kResolutions); ++i) data.resolutions[i] = {kResolutions[i], kResolutions[i]};
        return 0;
    }
    case 5: {
        auto& set = *static_cast<TbxPrintSetResolution*>(request);
        TbxPrintRecord r{};
        if (!readRecord(set.record, r) || !knownResolution(set.x, set.y)) {
            set.error = kTbxPrintBadRecord;
            m.error = kTbxPrintBadRecord;
            return 0;
        }
        // Both rectangles are scaled from the old resolution, so iHRes may change only after them.
        // Going from 72 to 300 takes a page 576 pixels wide to 2400.
        r.rPaper = scaled(r.rPaper, set.x, r.iHRes);
        r.rPage = scaled(r.rPage, set.x, r.iHRes);
        r.iHRes = set.x;
        r.iVRes = set.y;
        writeRecord(set.record, r);
        set.error = 0;
        return 0;
    }
    case 8: {
        auto& rotation = *static_cast<TbxPrintRotation*>(request);
        TbxPrintRecord r{};
        rotation.error = 0;
        // A block that is not a record reads as portrait, with no error.
        rotation.landscape = readRecord(rotation.record, r) ? r.landscape : 0;
        return 0;
    }
    default:
        return 2;
    }
}
