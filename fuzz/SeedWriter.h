// Builds inputs the way FuzzedDataProvider takes them apart: byte runs
// from the front, integers from the back (most significant byte first).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <fstream>
#include <string>
#include <vector>

class SeedWriter {
public:
    void Int(uint64_t value, uint64_t min, uint64_t max)
    {
        const uint64_t range = max - min;
        const uint64_t v = value - min;
        std::vector<uint8_t> bytes;
        for (unsigned offset = 0; offset < 64 && (range >> offset) > 0; offset += 8)
            bytes.push_back(0);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(v >> (8 * (bytes.size() - 1 - i)));
        fBack.insert(fBack.end(), bytes.begin(), bytes.end());
    }
    void Bool(bool b) { Int(b ? 1 : 0, 0, 255); }
    void Bytes(const std::vector<uint8_t>& b) { fFront.insert(fFront.end(), b.begin(), b.end()); }
    void Bytes(const std::string& s) { fFront.insert(fFront.end(), s.begin(), s.end()); }
    // What ConsumeRandomLengthString gives back: backslashes doubled, then
    // a backslash and another byte to end the string.
    void String(const std::string& s)
    {
        for (char c : s) {
            fFront.push_back(static_cast<uint8_t>(c));
            if (c == '\\')
                fFront.push_back('\\');
        }
        fFront.push_back('\\');
        fFront.push_back(' ');
    }

    std::vector<uint8_t> Data() const
    {
        std::vector<uint8_t> out = fFront;
        out.insert(out.end(), fBack.rbegin(), fBack.rend());
        return out;
    }
    void Save(const std::string& path) const
    {
        const std::vector<uint8_t> d = Data();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
    }

private:
    std::vector<uint8_t> fFront;
    std::vector<uint8_t> fBack;
};

// The folder a seed program is given (its one argument), made with the
// subfolders named; empty, after a usage line, without one.
inline std::string SeedFolders(int argc, char** argv, std::initializer_list<const char*> subfolders)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return {};
    }
    const std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0755);
    for (const char* sub : subfolders)
        ::mkdir((dir + "/" + sub).c_str(), 0755);
    return dir;
}
