// Printing of the toolbox layer: the printer is a file.
//
// A job draws each page into a one-bit port as large as the record's printable page at its
// resolution. A PostScript printer (device kind 3) writes the document as one PostScript file:
// each page is its picture comments of kind 192 (PostScript text, passed through in the order
// they came) followed by the page's black pixels as an image mask, placed on the paper where the
// record's page rectangle lies. The passed-through text runs in the page's own coordinates:
// origin at the printable page's top-left corner, y down, one unit a point. Any other device kind
// writes every page as a PNG file: "<output>-<page>.png" (a ".png" ending of the output path is
// dropped first). A spooled job (job loop kind 1) is written to "<output>.spool" and becomes the
// output only when the spool file is printed (TbxPrintSpool).
//
// The output path is what the job dialog answers. Both dialogs are answered by the presenter
// (the drawn form of tbxprintwindow.h, or a test's own); without one every dialog is cancelled.
//
// Calls leave their error in TbxPrintError (0, -108 memory, -43 no output path or a file that
// cannot be written, kTbxPrintAbort when cancelled, kTbxPrintBadRecord for a record that is not one).
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/tbxtypes.h"

inline constexpr int16_t kTbxPrintAbort = 128;
inline constexpr int16_t kTbxPrintBadRecord = -50;
inline constexpr uint8_t kTbxPrintPostScript = 3;
inline constexpr uint8_t kTbxPrintRaster = 1;

// The print record, 120 bytes kept in documents as they are (16-bit values in the machine's
// little-endian order).
struct TbxPrintRecord {
    int16_t iPrVersion;   //  0: kTbxPrintVersion
    int16_t iDev;         //  2
    int16_t iVRes;        //  4: pixels per inch down
    int16_t iHRes;        //  6: pixels per inch across
    TbxRect16 rPage;      //  8: the printable page, origin at its top-left corner
    TbxRect16 rPaper;     // 16: the paper in the same pixels
    uint8_t devFlags;     // 24
    uint8_t deviceKind;   // 25: 3 PostScript, 1 pixels
    int16_t iPageV;       // 26
    int16_t iPageH;       // 28
    uint8_t bPort;        // 30
    uint8_t feed;         // 31
    uint8_t prInfoPT[14]; // 32
    uint8_t prXInfo[16];  // 46
    int16_t iFstPage;     // 62: first page asked for
    int16_t iLstPage;     // 64: last page asked for
    int16_t iCopies;      // 66
    uint8_t bJDocLoop;    // 68: 1 spooled
    uint8_t fFromUsr;     // 69
    uint8_t landscape;    // 70: 1 the paper turned
    uint8_t spare[49];    // 71
};
static_assert(sizeof(TbxPrintRecord) == 120);
inline constexpr int16_t kTbxPrintVersion = 3;

// The print manager: opened and closed around every use.
int16_t TbxPrintOpen();
void TbxPrintClose();
int16_t TbxPrintError();
void TbxPrintSetError(int16_t error);

// The defaults: US Letter at 72 pixels an inch with a quarter inch margin, PostScript, portrait,
// pages 1 to 9999, one copy, not spooled. The block is made 120 bytes long.
void TbxPrintRecordSetDefaults(TbxHandle record);
// Puts a record right: one of another version or length is replaced by the defaults; a
// resolution that the printer lacks, a page outside its paper, an unknown device kind, pages out
// of order or copies out of 1 to 99 are reset. True when anything changed.
bool TbxPrintRecordValidate(TbxHandle record);

// The dialogs: true when confirmed (the record then holds the person's choices).
bool TbxPrintStyleDialog(TbxHandle record);
bool TbxPrintJobDialog(TbxHandle record);

// Whoever answers the dialogs: style edits the page set-up, job the pages, copies, spooling and
// the output path.
struct TbxPrintPresenter {
    bool (*style)(TbxPrintRecord& record, void* context);
    bool (*job)(TbxPrintRecord& record, std::string& outputPath, void* context);
    void* context;
};
// The toolbox layer's own table.
TbxPrintPresenter& tbxPrintPresenter();

// A document on the record's output: its port (made current), or 0 with the error set. The
// storage argument is not used.
TbxPort TbxPrintOpenDocument(TbxHandle record, void* portStorage);
// A new page (erased); the frame argument is not used: pages always cover the printable page.
void TbxPrintOpenPage(TbxPort port, const TbxRect16* frame);
void TbxPrintClosePage(TbxPort port);
void TbxPrintCloseDocument(TbxPort port);
// Prints a spooled document: its spool file becomes the output.
void TbxPrintSpool(TbxHandle record, void* status);

// Driver requests, by operation: 4 the resolutions the printer has, 5 choose one (the record's
// resolution and page follow), 8 whether the paper is turned. Answers 0, or 2 for an operation
// the driver does not know.
struct TbxPrintResolutionData {
    int16_t operation;  // 4
    int16_t error;
    int32_t reserved;
    int16_t rangeKind;
    int16_t xMin, xMax, yMin, yMax;
    int16_t count;
    struct {
        int16_t x, y;
    } resolutions[8];
};
struct TbxPrintSetResolution {
    int16_t operation;  // 5
    int16_t error;
    int32_t reserved;
    TbxHandle record;
    int16_t x, y;
};
struct TbxPrintRotation {
    int16_t operation;  // 8
    int16_t error;
    int32_t reserved;
    TbxHandle record;
    uint8_t landscape;
};
int16_t TbxPrintDriverRequest(void* request);
