#include "platform/base/tbxhost.h"

namespace {

// The host until one is installed: no screen, no input, a clock that stands still and a clipboard
// of its own.
class FrozenHost final : public TbxHost {
public:
    bool open(int, int, const char*) override { return true; }
    void present(const uint32_t*, int, int, const TbxRect16&) override {}
    bool wait(TbxHostInput&, uint32_t) override { return false; }
    uint32_t ticks() override { return 0; }
    void setCursor(const TbxCursorImage&) override {}
    void setTitle(const char*) override {}
    std::string clipboardText() override { return clipboard_; }
    void setClipboardText(const std::string& utf8) override { clipboard_ = utf8; }
    void playSound(const std::string&, bool) override {}
    void beep() override {}

private:
    std::string clipboard_;
};

// Layer-wide: the installed host.
TbxHost* installedHost = nullptr;

}  // namespace

void TbxHostInstall(TbxHost* host) { installedHost = host; }

TbxHost& tbxHost() {
    // Layer-wide: the host until one is installed.
    static FrozenHost frozen;
    return installedHost ? *installedHost : frozen;
}
