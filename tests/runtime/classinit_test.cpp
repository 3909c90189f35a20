/*
 * Checks the table of class initialisers from classInitializerRows() against a fixed copy of it.
 * The two are walked side by side, so a missing, extra, renamed or moved row fails. The functions
 * are only checked for being non-null; none is called here.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/classsystem.h"

namespace {

// The start-up order of the class initialisers: the pools, the layout caches, then every other
// class that has one by ascending class id.
struct Row {
    int32_t id;
    const char* name;
};
// The position in this list is part of what is tested. Ids rise through the whole table, and gaps,
// such as 2 to 10, are ids without a row. A class that gains an initialiser needs its row at the
// same place here as in the real table.
constexpr Row kRows[] = {
    {0, "initObjectPools"},          {1, "initAtomClass"},           {11, "initMCanvasClass"},
    {13, "initMPathClass"},          {23, "initNamePoolClass"},      {34, "initMWindowClass"},
    {36, "initMFontClass"},          {37, "initDocManClass"},        {40, "initToolClass"},
    {43, "initVantaAppClass"},       {48, "initMCursorClass"},       {50, "initMScrlBarClass"},
    {51, "initMButtonClass"},        {83, "initFontRWClass"},        {106, "initNFNTClass"},
    {122, "initClipBoardClass"},     {128, "initEPSGeneratorClass"}, {129, "initToolViewClass"},
    {141, "initEncmgrClass"},
    {143, "initTrellRealClass"},     {144, "initXIntegerClass"},     {145, "initXRealClass"},
    {149, "initXBooleanClass"},      {152, "initXMarkClass"},        {156, "initXecutiveClass"},
    {157, "initMGXecutiveClass"},    {158, "initEPSXecutiveClass"},  {160, "initAutoKernDialogClass"},
    {164, "initWqFactsClass"},       {165, "initTrellVPSClass"},     {168, "initWqWindowClass"},
    {173, "initFWInfoClass"},        {174, "initFontViewClass"},     {176, "initInfoViewClass"},
    {178, "initOutlineViewClass"},   {182, "initBitmapInfoViewClass"}, {188, "initMetricsFileViewClass"},
    {189, "initMetricsTextViewClass"}, {192, "initMetricsInfoViewClass"}, {210, "initSelectToolClass"},
    {211, "initMetricToolClass"},    {213, "initPenToolClass"},      {214, "initCurveToolClass"},
    {215, "initCornerToolClass"},    {216, "initConnectorToolClass"}, {217, "initKnifeToolClass"},
    {219, "initRotateToolClass"},    {220, "initReflectToolClass"},  {221, "initScaleToolClass"},
    {222, "initShearToolClass"},     {224, "initRotate3DToolClass"}, {226, "initLineToolClass"},
    {227, "initRCRectToolClass"},    {228, "initOvalToolClass"},     {229, "initArcToolClass"},
    {230, "initHandToolClass"},      {231, "initMagnifyToolClass"},  {232, "initFreehandToolClass"},
    {233, "initNGonToolClass"},      {234, "initRulerToolClass"},    {235, "initBMLineToolClass"},
    {236, "initBMRulerToolClass"},   {237, "initTransposeToolClass"}, {238, "initPencilToolClass"},
    {239, "initEraserToolClass"},    {240, "initMarqueeToolClass"},  {241, "initBMMagnifyToolClass"},
    {242, "initBMHandToolClass"},    {246, "initLayerViewClass"},    {250, "initMEItemClass"},
};
// Stops the build when a row is added or dropped here without changing the number too.
static_assert(std::size(kRows) == 70);

TEST(ClassInitAll, RunsExactlyTheStartUpRowsInOrder) {
    const auto& rows = classInitializerRows();
    // Must be an ASSERT: the loop below indexes kRows by the size of the other table, and would
    // run past its end if that were longer.
    ASSERT_EQ(rows.size(), std::size(kRows));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows are reported counting from 1, so a mismatch at i = 2, the entry with id 11, is
        // shown as row 3.
        EXPECT_EQ(rows[i].id.value(), kRows[i].id) << "row " << i + 1;
        // Made into a std::string so that the text is compared, not the pointers.
        EXPECT_EQ(std::string(rows[i].name), kRows[i].name) << "row " << i + 1;
        EXPECT_NE(rows[i].fn, nullptr);
    }
}

}  // namespace
