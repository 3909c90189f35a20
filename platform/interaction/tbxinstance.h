// One running program per user: the first start listens on a Unix-domain socket in the user's
// runtime directory; a later start connects, hands over its arguments and exits.
//
// The hand-over message: the four bytes "FDHO", version 1 (one byte), the count of arguments
// (16-bit little-endian), then each argument as its length (32-bit little-endian) and its bytes.
// The first instance takes a message only when it comes from a process of the same user (the
// socket's peer credentials), is at most kTbxHandOverLimit bytes, and is well-formed: every
// length inside what came, no argument with a zero byte or longer than kTbxHandOverArgumentLimit,
// at most kTbxHandOverArgumentCount arguments, nothing after the last. Anything else is dropped,
// and why is kept in the instance's log. A taken message becomes a HandOver host input whose text
// is the arguments separated by zero bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/tbxhost.h"

inline constexpr size_t kTbxHandOverLimit = 64 * 1024;
inline constexpr size_t kTbxHandOverArgumentLimit = 4096;
inline constexpr size_t kTbxHandOverArgumentCount = 256;

enum class TbxInstanceRole : uint8_t {
    First,   // listening: this start is the program
    Second,  // the arguments went to the first instance: this start ends
    Alone,   // no socket could be made or reached: this start runs on its own
};

struct TbxInstance {
    int fd = -1;
    std::string path;
    std::vector<std::string> log;  // why messages were dropped
};

// The socket's path: $XDG_RUNTIME_DIR/fontdesk.socket, or /tmp/fontdesk-<uid>/fontdesk.socket
// (a folder made for the user alone) without one; empty when neither can be used.
std::string tbxInstanceSocketPath();
// Becomes the first instance at path, or hands the arguments to the one running there. A socket
// file nobody listens on is replaced.
TbxInstanceRole tbxInstanceStart(const std::string& path, const std::vector<std::string>& arguments, TbxInstance& instance);
// The first instance: takes the hand-overs waiting, without blocking for longer than a short
// read timeout per connection, and appends one HandOver input for each message taken.
void tbxInstancePoll(TbxInstance& instance, std::vector<TbxHostInput>& inputs);
// Stops listening and removes the socket file.
void tbxInstanceStop(TbxInstance& instance);

// ---- The message alone (tests and fuzzing) ----
std::string tbxHandOverEncode(const std::vector<std::string>& arguments);
// False, with the reason, for a message that is not well-formed.
bool tbxHandOverParse(const uint8_t* bytes, size_t size, std::vector<std::string>& arguments, std::string& why);
