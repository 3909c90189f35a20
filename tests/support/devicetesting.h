// The graphics-state device for a test: a fresh stack of 32 states whose current canvas is a
// recording canvas of 400 x 400 pixels at scale 1 (user y up, device y down), with recording on.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/object.h"

class DeviceFixture : public ::testing::Test {
public:
    static constexpr int32_t kCanvasSize = 400;

protected:

    void SetUp() override {
        gsInitStack(32);
        canvas = Retained(newMappedCanvas(kCanvasSize, kCanvasSize, kFixedOne, kFixedOne));
        gsSetCanvas(canvas.get());
        gsClearLastError();
        recording.clear();
    }
    void TearDown() override { gsInitStack(32); }

    // The records of one kind, in order.
    std::vector<CanvasRecord> recordsOf(CanvasOp op) {
        std::vector<CanvasRecord> out;
        for (const CanvasRecord& r : recording.records())
            if (r.op == op) out.push_back(r);
        return out;
    }
    std::vector<PathEntry> currentPath() { return pathEntries(gsCurrentState().path); }
    // Saves until the stack is full (31 states above the bottom one).
    void fillStack() {
        while (gsSaveDepth() < 31) gsSave();
        gsClearLastError();
    }
    void emptyStack() {
        while (gsSaveDepth() > 0) gsRestore();
    }

    CanvasRecording recording;
    Retained canvas;
};
