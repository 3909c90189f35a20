// One program per user: the hand-over message and its refusals, a second start handing its
// arguments to the first over the socket, messages that are damaged, too long or cut off
// dropped and logged, a socket file left behind replaced, and the fuzz corpus replayed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Tests the single-instance hand-over at two levels: the message format alone, by encoding and
// parsing bytes in memory, and the whole exchange over a real Unix socket. In the socket tests one
// process plays both sides, so a sender connects and writes first, and the running instance takes
// the waiting messages when it is polled. The fuzz target is compiled in under another name, so
// the corpus replay can call its entry directly without defining the usual entry point here.
#define LLVMFuzzerTestOneInput handOverFuzzEntry
#include "fuzz/handover_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "platform/interaction/tbxinstance.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool parse(const std::string& bytes, std::vector<std::string>& arguments, std::string& why) {
    return tbxHandOverParse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), arguments, why);
}

// Connects to path and sends bytes as they are; shut writes the end of the message.
void sendRaw(const std::string& path, const std::string& bytes, bool shut = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed receiver into an error return instead of a SIGPIPE that
        // would end the test program. The loop covers sends that take part of the bytes.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (shut) ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time from sharing a socket.
        folder = fs::temp_directory_path() / ("fontdesk_inst_" + std::to_string(getpid()));
        fs::create_directories(folder);
        path = (folder / "fontdesk.socket").string();
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
    std::string path;
};

}  // namespace

TEST(HandOver, MessagesRoundTripAndDamagedOnesAreRefused) {
    const std::vector<std::string> arguments = {"/home/a b/Sans.zib", "", "caf\xC3\xA9"};
    std::vector<std::string> back;
    std::string why;
    ASSERT_TRUE(parse(tbxHandOverEncode(arguments), back, why)) << why;
    EXPECT_EQ(back, arguments);

    const std::string one = tbxHandOverEncode({"abc"});
    std::string tooMany = tbxHandOverEncode({});
    // Bytes 5 and 6 hold the argument count, low byte first, after four letters and a version
    // byte; a count of 300 would be stored as 0x2C, 0x01.
    tooMany[5] = static_cast<char>(kTbxHandOverArgumentCount + 1);
    tooMany[6] = static_cast<char>((kTbxHandOverArgumentCount + 1) >> 8);
    // Literals with zero bytes are given a length, since they would otherwise end at the first
    // zero: the "another version" entry would shrink from 7 bytes to 5.
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"empty", ""},
        {"not ours", "GET / HTTP/1.0\r\n\r\n"},
        {"another version", std::string("FDHO\x02\x00\x00", 7)},
        {"an argument cut off", one.substr(0, one.size() - 1)},
        {"bytes after the end", one + "x"},
        {"a zero byte inside", tbxHandOverEncode({std::string("a\0b", 3)})},
        {"too many arguments", tooMany},
        {"an argument over its limit", tbxHandOverEncode({std::string(kTbxHandOverArgumentLimit + 1, 'a')})},
        {"a length of four gigabytes", std::string("FDHO\x01\x01\x00\xFF\xFF\xFF\xFF", 11)},
        {"a message over the limit", std::string(kTbxHandOverLimit + 1, 'x')},
    };
    for (const auto& d : damaged) {
        // The leftover value shows whether a refusal empties the output, so that a caller cannot
        // take old arguments for parsed ones.
        back = {"stale"};
        why.clear();
        EXPECT_FALSE(parse(d.bytes, back, why)) << d.what;
        EXPECT_TRUE(back.empty()) << d.what;
        EXPECT_FALSE(why.empty()) << d.what;
    }
    ASSERT_TRUE(parse(tbxHandOverEncode({std::string(kTbxHandOverArgumentLimit, 'a')}), back, why)) << "at the limit";
}

TEST(HandOver, Corpus) {
    int32_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/handover")) {
        const std::string bytes = readFile(entry.path());
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(handOverFuzzEntry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << name;
        std::vector<std::string> arguments;
        std::string why;
        // The prefix of the file name states the expected verdict; a file with another prefix just
        // has to make the fuzz entry return 0.
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(parse(bytes, arguments, why)) << name << ": " << why;
        }
        if (name.starts_with("damaged-")) {
            EXPECT_FALSE(parse(bytes, arguments, why)) << name;
        }
        ++files;
    }
    // A lower bound on the count keeps an empty corpus folder from passing unnoticed.
    EXPECT_GE(files, 8);
}

TEST_F(Instance, ASecondStartHandsItsArgumentsToTheFirst) {
    TbxInstance first;
    ASSERT_EQ(tbxInstanceStart(path, {"--first"}, first), TbxInstanceRole::First);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_all, fs::perms::none);
    std::vector<TbxHostInput> inputs;
    tbxInstancePoll(first, inputs);
    EXPECT_TRUE(inputs.empty()) << "nothing waiting: the poll returns at once";

    TbxInstance second;
    EXPECT_EQ(tbxInstanceStart(path, {"/fonts/a b.zib", "/fonts/c.zib"}, second), TbxInstanceRole::Second);
    EXPECT_EQ(second.fd, -1);
    TbxInstance third;
    EXPECT_EQ(tbxInstanceStart(path, {}, third), TbxInstanceRole::Second);
    tbxInstancePoll(first, inputs);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].kind, TbxHostInputKind::HandOver);
    // The arguments are joined by a zero byte, 14 + 1 + 12 = 27, and the length is given because
    // the literal would otherwise stop at that zero.
    EXPECT_EQ(inputs[0].text, std::string("/fonts/a b.zib\0/fonts/c.zib", 27));
    EXPECT_EQ(inputs[1].text, "") << "a start without documents still brings the program forward";
    EXPECT_TRUE(first.log.empty());

    // Damaged, cut-off and overlong messages are dropped and logged; the next good one is taken.
    sendRaw(path, "garbage");
    // An encoded "/x" takes 4 + 1 + 2 + 4 + 2 = 13 bytes, so nine of them end halfway through the
    // four-byte argument length. The close ends the stream there even without the shutdown.
    sendRaw(path, tbxHandOverEncode({"/x"}).substr(0, 9), /*shut=*/false);
    sendRaw(path, std::string(kTbxHandOverLimit + 10, 'x'));
    sendRaw(path, tbxHandOverEncode({"/ok.zib"}));
    inputs.clear();
    tbxInstancePoll(first, inputs);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].text, "/ok.zib");
    ASSERT_EQ(first.log.size(), 3u);
    EXPECT_NE(first.log[0].find("not a hand-over"), std::string::npos) << first.log[0];
    EXPECT_NE(first.log[2].find("over"), std::string::npos) << first.log[2];

    // A sender that stalls halfway holds the first instance up for a moment only.
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The connection stays open after four bytes, so no end of stream reaches the poll. It has to
    // give up by itself, because the same thread closes this socket only after the poll returns.
    ASSERT_EQ(::send(stalled, "FDHO", 4, MSG_NOSIGNAL), 4);
    inputs.clear();
    tbxInstancePoll(first, inputs);
    ::close(stalled);
    EXPECT_TRUE(inputs.empty());
    ASSERT_EQ(first.log.size(), 4u);
    EXPECT_NE(first.log[3].find("stopped"), std::string::npos) << first.log[3];

    tbxInstanceStop(first);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Instance, LeftoverSocketsAreReplacedAndOtherFilesLeftAlone) {
    {
        // A socket file whose program is gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        // bind creates the socket file and close does not remove it. Nobody listens on it any
        // more, which sets it apart from the socket of a running program.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    TbxInstance instance;
    ASSERT_EQ(tbxInstanceStart(path, {}, instance), TbxInstanceRole::First);
    tbxInstanceStop(instance);

    // The stop above removed the socket, so this creates an ordinary file at the path. The start
    // must then run alone and leave the contents untouched.
    std::ofstream(path) << "not a socket";
    EXPECT_EQ(tbxInstanceStart(path, {}, instance), TbxInstanceRole::Alone);
    EXPECT_EQ(readFile(path), "not a socket");
    // 200 characters exceed sun_path, which holds 108 bytes on Linux, so no socket address can be
    // formed from this path.
    EXPECT_EQ(tbxInstanceStart(std::string(200, 'p'), {}, instance), TbxInstanceRole::Alone) << "a path too long";
}
