// Builds inputs the way FuzzedDataProvider takes them apart: byte runs
// from the front, integers from the back (most significant byte first).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Collects byte strings and integers in two separate runs, which Data joins with the integer run
// reversed, so integers must be added in the order, and with the bounds, the target consumes them.
class SeedWriter {
public:
    void Int(uint64_t value, uint64_t min, uint64_t max)
    {
        const uint64_t range = max - min;
        const uint64_t v = value - min;
        std::vector<uint8_t> bytes;
        // The width follows the range, not the value: 2 to 600 spans 598 and takes two bytes, so
        // 600 is stored as 598, 0x02 0x56. Equal bounds take no byte.
        for (unsigned offset = 0; offset < 64 && (range >> offset) > 0; offset += 8)
            bytes.push_back(0);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(v >> (8 * (bytes.size() - 1 - i)));
        fBack.insert(fBack.end(), bytes.begin(), bytes.end());
    }
    void Bool(bool b) { Int(b ? 1 : 0, 0, 255); }
    void Bytes(const std::vector<uint8_t>& b) { fFront.insert(fFront.end(), b.begin(), b.end()); }
    void Bytes(const std::string& s) { fFront.insert(fFront.end(), s.begin(), s.end()); }

    std::vector<uint8_t> Data() const
    {
        std::vector<uint8_t> out = fFront;
        // Reversing puts the first integer's top byte at the very end, where the target starts
        // reading integers.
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
