/*
 * Answers requests to open or save a file from a queue of prepared answers, without showing any
 * dialog. Each request first overwrites one shared record of what was asked, then takes the oldest
 * answer, so answers must be queued before the calls and in their order. An empty queue, a queued
 * null path or a path that gives no file spec leaves the reply not chosen.
 */
#include "platform/tbxdialogs.h"

#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace {

// ---- The scripted chooser ----

std::deque<std::pair<bool, std::string>> gChooserScript;
TbxChooserRequest gLastRequest{};

void noteRequest(int32_t kind, TbxPoint16 where, const TbxPStr* prompt, const TbxPStr* defaultName,
                 int16_t templateId, int16_t typeCount) {
    gLastRequest = TbxChooserRequest{};
    gLastRequest.kind = kind;
    gLastRequest.where = where;
    gLastRequest.templateId = templateId;
    gLastRequest.typeCount = typeCount;
    if (prompt) {
        // Byte 0 of the string is its length: 3, a, b, c copies three bytes and puts the closing 0
        // at index 3.
        std::memcpy(gLastRequest.prompt, prompt + 1, prompt[0]);
        gLastRequest.prompt[prompt[0]] = 0;
    }
    if (defaultName) {
        std::memcpy(gLastRequest.defaultName, defaultName + 1, defaultName[0]);
        gLastRequest.defaultName[defaultName[0]] = 0;
    }
}

void answerFromScript(TbxFileReply* reply) {
    // Returning here, before the pop, keeps the answer for the next request.
    if (!reply) return;
    *reply = TbxFileReply{};
    if (gChooserScript.empty()) return;
    auto [chosen, path] = gChooserScript.front();
    gChooserScript.pop_front();
    if (!chosen) return;
    if (tbxFileSpecFromHostPath(path.c_str(), &reply->spec) != kTbxNoError) {
        reply->spec = TbxFileSpec{};
        return;
    }
    // The lookup needs somewhere to put a creator, but the reply takes only the type.
    TbxFourCC creator;
    std::string name(reinterpret_cast<const char*>(reply->spec.name + 1), reply->spec.name[0]);
    tbxFileCodesForName(name.c_str(), &reply->type, &creator);
    reply->chosen = 1;
}

}  // namespace

// ---- Standard file dialogs ----

void TbxAskOpenFile(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter, int16_t typeCount,
                    const TbxFourCC*, TbxFileReply* reply) {
    noteRequest(1, where, prompt, nullptr, 0, typeCount);
    answerFromScript(reply);
}

void TbxAskOpenFileCustom(TbxPoint16 where, const TbxPStr* prompt, TbxFileFilter,
                          int16_t typeCount, const TbxFourCC*, TbxDialogHook, int16_t templateId,
                          void*, TbxFileReply* reply) {
    noteRequest(2, where, prompt, nullptr, templateId, typeCount);
    answerFromScript(reply);
}

void TbxAskSaveFileCustom(TbxPoint16 where, const TbxPStr* prompt, const TbxPStr* defaultName,
                          TbxDialogHook, int16_t templateId, void*, TbxFileReply* reply) {
    noteRequest(3, where, prompt, defaultName, templateId, 0);
    answerFromScript(reply);
}

void tbxScriptChooserAnswer(const char* hostPathOrNull) {
    // The flag carries the null, since a std::string cannot be made from a null pointer.
    gChooserScript.emplace_back(hostPathOrNull != nullptr, hostPathOrNull ? hostPathOrNull : "");
}

void tbxClearChooserScript() { gChooserScript.clear(); }

const TbxChooserRequest& tbxLastChooserRequest() { return gLastRequest; }
