// Writes the seed inputs of the GVCP targets into <dir>/discovery,
// <dir>/command and <dir>/param-answers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SeedWriter.h"

namespace {

void Save(const std::string& path, const std::vector<uint8_t>& d)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
}

// A discovery answer with the model name at byte 112.
std::vector<uint8_t> DiscoveryAnswer(const char* model, uint16_t subCameras)
{
    // 112 fixed bytes plus 32 for the name; whatever is not set below stays 0.
    std::vector<uint8_t> a(112 + 32, 0);
    a[16] = uint8_t(subCameras);
    a[17] = uint8_t(subCameras >> 8);
    // Three 16-byte groups, each with three 4-byte slots filled and the fourth left 0. For k = 4
    // the offset is 32 + 16 + 4 = 52, which gets 5.
    for (size_t k = 0; k < 9; ++k)
        a[32 + 16 * (k / 3) + 4 * (k % 3)] = uint8_t(k + 1);
    for (size_t k = 0; k < 16; ++k)
        a[80 + k] = uint8_t(k % 8);
    // No terminator is copied: the zeros already there end the name, so it must stay under 32
    // characters.
    std::memcpy(&a[112], model, std::strlen(model));
    return a;
}

// One record as DiscoveryAnswerFuzz.cpp reads it: source byte, 16-bit length with the low byte
// first, then the answer. A full 144-byte answer is stored as 0x90, 0x00.
void Append(std::vector<uint8_t>& seed, uint8_t source, const std::vector<uint8_t>& answer)
{
    seed.push_back(source);
    seed.push_back(uint8_t(answer.size()));
    seed.push_back(uint8_t(answer.size() >> 8));
    seed.insert(seed.end(), answer.begin(), answer.end());
}

// A command answer: the 8-byte acknowledge header, then words.
std::vector<uint8_t> CommandAnswer(uint8_t op, size_t words)
{
    // The payload length goes into a single byte, so words must not exceed 63; 19 words give 76.
    std::vector<uint8_t> a = {op, 0x00, 0x00, 0x81, 0x00, uint8_t(words * 4), 0x00, 0x01};
    for (size_t i = 0; i < words * 4; ++i)
        a.push_back(uint8_t(i));
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"discovery", "command", "param-answers"});
    if (dir.empty())
        return 2;

    std::vector<uint8_t> cameras;
    Append(cameras, 2, DiscoveryAnswer("PDXLU-1", 0));
    Append(cameras, 3, DiscoveryAnswer("MWQ 2", 0));
    Append(cameras, 1, DiscoveryAnswer("PDRN", 0)); // our own broadcast
    std::vector<uint8_t> cut = DiscoveryAnswer("SNB47", 0);
    // Leaves only "SN" with no 0 after it, and Append records 114 as the length.
    cut.resize(114); // the name cut short
    Append(cameras, 4, cut);
    Save(dir + "/discovery/cameras", cameras);
    std::vector<uint8_t> box;
    Append(box, 5, DiscoveryAnswer("GFAU-8", 12));
    Append(box, 6, DiscoveryAnswer("PDXL", 0));
    Save(dir + "/discovery/box", box);

    Save(dir + "/command/readreg", [] { auto a = CommandAnswer(0, 2); a.insert(a.begin(), 0); return a; }());
    // The leading byte is 1 | 0x60 = 0x61: 1 in the low bits, 3 in the top three.
    Save(dir + "/command/readparam", [] { auto a = CommandAnswer(0, 2); a.insert(a.begin(), 1 | (3 << 5)); return a; }());
    Save(dir + "/command/readall", [] { auto a = CommandAnswer(0, 19); a.insert(a.begin(), 2); return a; }());
    Save(dir + "/command/writemem", [] { auto a = CommandAnswer(0, 1); a.insert(a.begin(), 3); return a; }());
    Save(dir + "/command/ctrl", [] { auto a = CommandAnswer(0, 2); a.insert(a.begin(), 4 | (1 << 3)); return a; }());
    // One byte after the selector, less than the 8-byte header.
    Save(dir + "/command/short", {5, 0x00});

    // The camera's readers: the reader in the low 3 bits, bit 3 a stranger.
    const struct {
        const char* name;
        uint8_t first;
        size_t words;
    } readers[] = {
        {"block", 0, 19}, {"block-stranger", 8, 19}, {"block-short", 0, 18}, {"param", 1, 1},
        {"param-stranger", 1 | 8, 1}, {"lamp", 2 | (1 << 4), 1}, {"ctrl-word", 3, 1}, {"ctrl-write", 4, 0},
    };
    for (const auto& r : readers) {
        std::vector<uint8_t> a = CommandAnswer(0, r.words);
        // The selector goes before the header, so "param-stranger" starts with 1 | 8 = 9.
        a.insert(a.begin(), r.first);
        Save(dir + "/param-answers/" + r.name, a);
    }
    return 0;
}
