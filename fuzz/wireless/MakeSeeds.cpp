// Writes the seed inputs of the wireless camera's targets into
// <dir>/camera-answers, <dir>/raw-udp, <dir>/length-text, <dir>/announcement
// and <dir>/file-download.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "SeedWriter.h"

namespace {

struct Answer {
    int code;
    bool teardown;
    std::string text;
};

// The DESCRIBE answer (result code and description), then SETUP and
// TEARDOWN answers.
void AnswerSeed(const std::string& path, int describeCode, const std::string& description,
                const std::vector<Answer>& answers)
{
    SeedWriter w;
    w.Int(static_cast<uint64_t>(describeCode), static_cast<uint64_t>(-2), 600);
    w.Int(answers.size(), 0, 20);
    w.String(description);
    for (const Answer& a : answers) {
        w.Int(static_cast<uint64_t>(a.code), static_cast<uint64_t>(-2), 600);
        w.Bool(a.teardown);
        w.String(a.text);
    }
    w.Save(path);
}

// The tap's buffer size, then datagrams: true ones from the camera's
// address, false ones from another.
void RawUdpSeed(const std::string& path, unsigned bufferSize, const std::vector<std::pair<bool, std::string>>& datagrams)
{
    SeedWriter w;
    w.Int(bufferSize, 1, 4096);
    for (const auto& [fromCamera, bytes] : datagrams) {
        w.Bool(fromCamera);
        w.String(bytes);
    }
    w.Save(path);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"camera-answers", "raw-udp", "length-text", "announcement", "file-download"});
    if (dir.empty())
        return 2;

    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live\r\nt=0 0\r\na=control:*\r\n";
    const std::string jpeg = "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:track1\r\n";
    const std::string raw = "m=data 0 UDP raw\r\na=control:track2\r\n";
    AnswerSeed(dir + "/camera-answers/session", 200, head + jpeg + raw,
               {{200, false, "OK"}, {200, false, "OK"}, {200, true, ""}});
    std::string many = head;
    for (int i = 0; i < 12; ++i)
        many += i % 2 ? raw : jpeg;
    AnswerSeed(dir + "/camera-answers/many-media", 200, many, {{200, false, ""}, {200, false, ""}});
    AnswerSeed(dir + "/camera-answers/h264", 200,
               head + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + jpeg, {{200, false, ""}});
    AnswerSeed(dir + "/camera-answers/refused", 404, "", {{-1, false, "connection refused"}, {454, true, ""}});

    RawUdpSeed(dir + "/raw-udp/frames", 1500,
               {{true, std::string(200, 'a')}, {false, std::string(300, 'x')}, {true, std::string(1400, 'b')}});
    RawUdpSeed(dir + "/raw-udp/cut", 64, {{true, std::string(1000, 'c')}, {true, ""}, {false, ""}});

    // Length texts as cameras pad them, and the edges of 32 bits.
    const std::pair<const char*, std::string> lengths[] = {
        {"padded", std::string("123456\0\0\0\0", 10)}, {"blanks", "  +42     "},
        {"largest", "4294967295"}, {"too-large", "4294967296"}, {"negative", "-1"}};
    for (const auto& [name, text] : lengths) {
        SeedWriter w;
        w.Bytes(text);
        w.Save(dir + "/length-text/" + name);
    }
    // Announcements: a plain one, one with a 0 after the path, one that
    // climbs out of its directory.
    const std::pair<const char*, std::string> announcements[] = {
        {"plain", std::string("\x17\x05/a/b.jpg", 10)}, {"terminated", std::string("\x17\x06/a/c.jpg\0junk", 15)},
        {"climbing", std::string("\x17\x07/a/../../x", 12)}};
    for (const auto& [name, datagram] : announcements) {
        SeedWriter w;
        w.Bytes(datagram);
        w.Save(dir + "/announcement/" + name);
    }
    // What a camera sends for a snapshot into a buffer of some capacity:
    // the go-ahead, the length text padded or bare, the data.
    const std::pair<const char*, std::pair<unsigned, std::string>> downloads[] = {
        {"padded", {64, std::string("1" "6\0\0\0\0\0\0\0\0\0" "abcdef", 17)}},
        {"bare", {64, "16abcdef"}},
        {"blanks", {64, "1  6      abcdef"}},
        {"too-large", {4, "116abcdefghijklmnop"}},
        {"empty", {0, "10"}},
        {"refused", {64, "06abcdef"}},
        {"short", {64, "140abc"}}};
    for (const auto& [name, seed] : downloads) {
        SeedWriter w;
        w.Int(seed.first, 0, 4096);
        w.Bytes(seed.second);
        w.Save(dir + "/file-download/" + name);
    }
    return 0;
}
