// A host for tests of the layer's services: a clock the test sets, a clipboard it can change
// behind the layer's back, and sinks for sounds and beeps. Installed for its lifetime.
#pragma once
#include <string>
#include <vector>

#include "platform/base/tbxhost.h"

class TestHost final : public TbxHost {
public:
    TestHost() { TbxHostInstall(this); }
    ~TestHost() override { TbxHostInstall(nullptr); }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool open(int, int, const char*) override { return true; }
    void present(const uint32_t*, int, int, const TbxRect16&) override {}
    bool wait(TbxHostInput&, uint32_t) override { return false; }
    uint32_t ticks() override { return now; }
    void setCursor(const TbxCursorImage&) override {}
    void setTitle(const char*) override {}
    std::string clipboardText() override { return clipboard; }
    void setClipboardText(const std::string& utf8) override {
        clipboard = utf8;
        ++clipboardWrites;
    }
    void playSound(const std::string& path, bool loop) override { sounds.push_back({path, loop}); }
    void beep() override { ++beeps; }

    struct Sound {
        std::string path;
        bool loop;
    };
    uint32_t now = 1000;
    std::string clipboard;
    int clipboardWrites = 0;
    std::vector<Sound> sounds;
    int beeps = 0;
};
