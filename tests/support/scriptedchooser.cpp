/*
 * Answers file dialogs from a queue that tests fill in advance, once installScriptedChooser has
 * hooked answerFromScript into the chooser.
 */
#include "tests/support/scriptedchooser.h"

#include <deque>
#include <string>
#include <utility>

namespace {

std::deque<std::pair<bool, std::string>> gChooserScript;
TbxChooserRequest gLastRequest{};

// The request is recorded even when there is no reply to fill; in that case no answer is used up.
// On a cancel, chosen keeps the value the caller gave it.
void answerFromScript(const TbxChooserRequest& request, TbxFileReply* reply) {
    gLastRequest = request;
    if (!reply) return;
    if (gChooserScript.empty()) return;
    auto [chosen, path] = gChooserScript.front();
    gChooserScript.pop_front();
    if (!chosen) return;
    if (tbxFileSpecFromHostPath(path.c_str(), &reply->spec) != kTbxNoError) {
        reply->spec = TbxFileSpec{};
        return;
    }
    TbxFourCC creator;
    // The name is a length byte followed by its characters, without relying on a terminator.
    std::string name(reinterpret_cast<const char*>(reply->spec.name + 1), reply->spec.name[0]);
    tbxFileCodesForName(name.c_str(), &reply->type, &creator);
    reply->chosen = 1;
}

}  // namespace

void installScriptedChooser() { tbxChooser().choose = &answerFromScript; }

void tbxScriptChooserAnswer(const char* hostPathOrNull) {
    gChooserScript.emplace_back(hostPathOrNull != nullptr, hostPathOrNull ? hostPathOrNull : "");
}

void tbxClearChooserScript() { gChooserScript.clear(); }

const TbxChooserRequest& tbxLastChooserRequest() { return gLastRequest; }
