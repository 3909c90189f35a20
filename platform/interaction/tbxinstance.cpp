/*
 * Lets one running program per user take over the arguments of later starts through a Unix-domain
 * socket. tbxInstanceStart first tries to connect: if someone listens, it sends the encoded
 * arguments and closes, and that close marks the end of the message. Otherwise it binds the socket
 * itself and fills the TbxInstance, which the caller then passes to tbxInstancePoll regularly and
 * to tbxInstanceStop at the end. The poll checks the sender, reads and parses a message, and turns
 * it into a host input or a line in the instance's log.
 */
#include "platform/interaction/tbxinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/tbxbytecursor.h"

namespace {

// Written by tbxHandOverEncode and compared for equality by tbxHandOverParse, so a message of
// another version is refused rather than half understood.
constexpr uint8_t kVersion = 1;
constexpr int kReadTimeoutMs = 200;
constexpr size_t kLogLimit = 100;

// False for an empty path and for one that leaves no room for the ending zero byte: sun_path has
// 108 bytes on Linux, so 107 is the longest path taken. The zeroed address supplies that ending
// zero.
bool addressFor(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Gives a connected descriptor that the caller must close, or -1 whether the path, the socket or
// the connection failed.
int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!addressFor(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the bytes, so the loop goes on from what was sent.
        // MSG_NOSIGNAL makes a receiver that has gone an error answer here instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one connection to its end: at most the limit and one byte more (so that a longer
// message shows as too long), each read waiting at most the timeout.
bool readMessage(int fd, std::string& out, std::string& why) {
    out.clear();
    char buffer[4096];
    // The loop still runs at exactly the limit: after 65536 bytes one more read must find the end
    // of the stream, and any further byte takes the size over the limit and ends the loop with a
    // refusal.
    while (out.size() <= kTbxHandOverLimit) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            why = "the sender stopped before the end of its message";
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "the connection failed";
            return false;
        }
        // The message carries no total length; the sender's close is what ends it.
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
    why = "a message over " + std::to_string(kTbxHandOverLimit) + " bytes";
    return false;
}

}  // namespace

// One argument "a" gives 12 bytes: FDHO, 1, the count 1 0, the length 1 0 0 0, then the letter.
// The count is cut to 16 bits, so the caller must bound the list, as tbxInstanceStart does.
std::string tbxHandOverEncode(const std::vector<std::string>& arguments) {
    std::string out = "FDHO";
    out += static_cast<char>(kVersion);
    const auto count = static_cast<uint16_t>(arguments.size());
    out += static_cast<char>(count & 0xFF);
    out += static_cast<char>(count >> 8);
    for (const std::string& a : arguments) {
        const auto n = static_cast<uint32_t>(a.size());
        for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
        out += a;
    }
    return out;
}

bool tbxHandOverParse(const uint8_t* bytes, size_t size, std::vector<std::string>& arguments, std::string& why) {
    arguments.clear();
    if (size > kTbxHandOverLimit) {
        why = "a message over the limit";
        return false;
    }
    TbxByteCursor message(bytes, size);
    uint8_t magic[4];
    message.read(magic, 4);
    const uint8_t version = message.u8();
    const uint16_t count = message.u16le();
    // One test covers all three reads above. It comes before the comparison because a short
    // message may not have filled magic.
    if (message.failed() || std::memcmp(magic, "FDHO", 4) != 0) {
        why = "not a hand-over message";
        return false;
    }
    if (version != kVersion) {
        why = "a hand-over of version " + std::to_string(version);
        return false;
    }
    if (count > kTbxHandOverArgumentCount) {
        why = std::to_string(count) + " arguments";
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t length = message.u32le();
        if (length > kTbxHandOverArgumentLimit) {
            why = "an argument of " + std::to_string(length) + " bytes";
            // The refusals in this loop empty the list, so a caller does not get the arguments
            // before the bad one.
            arguments.clear();
            return false;
        }
        TbxByteCursor argument = message.next(length);
        if (message.failed()) {
            why = "an argument longer than the message";
            arguments.clear();
            return false;
        }
        std::string text(reinterpret_cast<const char*>(argument.data()), argument.size());
        // tbxInstancePoll joins the arguments with zero bytes, so a zero inside one would later
        // look like two arguments.
        if (text.find('\0') != std::string::npos) {
            why = "an argument with a zero byte";
            arguments.clear();
            return false;
        }
        arguments.push_back(std::move(text));
    }
    if (message.remaining() != 0) {
        why = "bytes after the last argument";
        arguments.clear();
        return false;
    }
    return true;
}

std::string tbxInstanceSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/fontdesk.socket";
    // Without a runtime folder: one of our own under /tmp, refused when someone else owns it or
    // others may enter it.
    const std::string folder = "/tmp/fontdesk-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    // The result of mkdir is not needed: the folder may exist from an earlier run, and this test
    // decides. lstat does not follow a symbolic link, so a link at that name is no folder and is
    // refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return std::string();
    return folder + "/fontdesk.socket";
}

// For First the instance holds the listening descriptor and its path; for the other roles fd stays
// -1, which makes tbxInstancePoll and tbxInstanceStop do nothing to the socket.
TbxInstanceRole tbxInstanceStart(const std::string& path, const std::vector<std::string>& arguments, TbxInstance& instance) {
    instance = TbxInstance{};
    sockaddr_un address;
    if (!addressFor(path, address)) return TbxInstanceRole::Alone;
    if (const int fd = connectTo(path); fd >= 0) {
        // Someone listens: hand the arguments over (at most what a message may carry).
        std::vector<std::string> kept;
        // The 7 bytes before the first argument: magic 4, version 1, count 2. An argument of 10
        // bytes adds 4 + 10, giving 21. One that does not fit is left out whole, and later ones
        // are still tried.
        size_t total = 7;
        for (const std::string& a : arguments) {
            if (kept.size() == kTbxHandOverArgumentCount || a.size() > kTbxHandOverArgumentLimit ||
                a.find('\0') != std::string::npos || total + 4 + a.size() > kTbxHandOverLimit)
                continue;
            total += 4 + a.size();
            kept.push_back(a);
        }
        const bool sent = sendAll(fd, tbxHandOverEncode(kept));
        ::close(fd);
        // When the listener could not be given everything, this start runs on its own, so the
        // user's arguments are not lost.
        return sent ? TbxInstanceRole::Second : TbxInstanceRole::Alone;
    }
    // Nobody listens: a socket file left behind by a run that ended is replaced; anything else
    // at that path is left alone.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return TbxInstanceRole::Alone;
        ::unlink(path.c_str());
    }
    // Non-blocking, so that accept4 in tbxInstancePoll returns at once when nobody waits.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return TbxInstanceRole::Alone;
    // bind creates the socket file with the rights the umask leaves, here the owner's alone. The
    // umask belongs to the whole process, so it is put back right after.
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return TbxInstanceRole::Alone;
    }
    instance.fd = fd;
    instance.path = path;
    return TbxInstanceRole::First;
}

void tbxInstancePoll(TbxInstance& instance, std::vector<TbxHostInput>& inputs) {
    if (instance.fd < 0) return;
    for (;;) {
        const int connection = ::accept4(instance.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            return;  // none waiting (or the socket failed: nothing more to take now)
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        std::string message, why;
        std::vector<std::string> arguments;
        // The sender's user is checked before a byte of the message is read.
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
            instance.log.push_back("hand-over dropped: the sender is unknown");
        } else if (peer.uid != ::getuid()) {
            instance.log.push_back("hand-over dropped: sent by user " + std::to_string(peer.uid));
        } else if (!readMessage(connection, message, why) ||
                   !tbxHandOverParse(reinterpret_cast<const uint8_t*>(message.data()), message.size(), arguments, why)) {
            instance.log.push_back("hand-over dropped: " + why);
        } else {
            TbxHostInput input;
            input.kind = TbxHostInputKind::HandOver;
            for (size_t i = 0; i < arguments.size(); ++i) {
                // Arguments "a" and "b" become a, zero byte, b. A start without arguments still
                // makes an input, with an empty text.
                if (i > 0) input.text += '\0';
                input.text += arguments[i];
            }
            inputs.push_back(std::move(input));
        }
        ::close(connection);
        // The log keeps the latest reasons only, however many bad messages come.
        if (instance.log.size() > kLogLimit) instance.log.erase(instance.log.begin(), instance.log.end() - kLogLimit);
    }
}

// Calling it twice is harmless: fd is -1 after the first call, so the path is not unlinked again
// when another run may own it.
void tbxInstanceStop(TbxInstance& instance) {
    if (instance.fd >= 0) {
        ::close(instance.fd);
        ::unlink(instance.path.c_str());
    }
    instance.fd = -1;
}
