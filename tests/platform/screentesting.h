// A headless host and a fresh screen for one test: no windows, an empty event queue.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/hosts/headless.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxwindows.h"

// Gives each test a host and an open screen, then puts the shared state back. SetUp notes the
// current port and installs the host before resetting windows and events and opening the screen.
// TearDown closes the screen while the host is still installed, and restores the port last. Tests
// collect queued events with drain and reach the host directly.
class HeadlessScreen : public ::testing::Test {
protected:
    explicit HeadlessScreen(TbxHeadlessClock clock = TbxHeadlessClock::Stepped, int16_t width = 640,
                            int16_t height = 400)
        : host(clock), width_(width), height_(height) {}
    void SetUp() override {
        saved_ = TbxPortGetCurrent();
        TbxHostInstall(&host);
        TbxWindowsReset();
        TbxEventsReset();
        ASSERT_TRUE(TbxScreenOpen(width_, height_, "test"));
    }
    void TearDown() override {
        TbxWindowsReset();
        TbxEventsReset();
        TbxScreenClose();
        TbxHostInstall(nullptr);
        TbxPortSetCurrent(saved_);
    }
    // Takes every event there is now (no waiting), in order.
    std::vector<TbxEvent> drain(uint16_t mask = kTbxEveryEvent) {
        std::vector<TbxEvent> out;
        TbxEvent e;
        // The cap of 100 ends the loop even if events keep coming, so a test fails instead of
        // hanging.
        while (out.size() < 100 && TbxNextEventWithSleep(mask, &e, 0, 0)) {
            out.push_back(e);
            // An update event carries its window in the message; the empty begin and end pair
            // answers it without drawing.
            if (e.what == kTbxUpdateEvent) {
                TbxWindowUpdateBegin(static_cast<TbxWindow>(e.message));
                TbxWindowUpdateEnd(static_cast<TbxWindow>(e.message));
            }
        }
        return out;
    }

    TbxHeadlessHost host;

private:
    int16_t width_, height_;
    TbxPort saved_ = 1;
};

inline TbxRect16 rect16(int top, int left, int bottom, int right) {
    return TbxRect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                     static_cast<int16_t>(right)};
}
