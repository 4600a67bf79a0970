// Private-profile INI reader and writer.
#include "platform/ProfileIni.h"

#include "platform/Files.h"
#include "platform/WideText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvex::platform {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
    std::string text; // without its line ending
    std::string eol;  // "\n", "\r\n" or "" for a last line without one
};

// Holds the file so that Serialise gives back what Parse read, byte for byte, which lets a write
// keep the text of the other lines as it was. An empty bom means the file had none.
struct IniFile {
    std::string bom;
    std::vector<Line> lines;
};

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Names compare without regard to case. Text that is not UTF-8 compares as
// bytes.
std::wstring Fold(std::string_view s)
{
    std::wstring wide;
    if (!Utf8ToWide(std::string(s).c_str(), wide)) {
        wide.clear();
        for (unsigned char c : s)
            wide += static_cast<wchar_t>(0x110000 + c); // never equal to a real character
    }
    for (wchar_t& c : wide)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return wide;
}

bool SameName(std::string_view a, std::string_view b)
{
    return Fold(a) == Fold(b);
}

bool IsComment(std::string_view trimmed)
{
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// "[name]" gives name.
std::optional<std::string_view> SectionName(std::string_view text)
{
    const std::string_view t = Trim(text);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    // The first closing bracket ends the name and whatever follows is ignored, so "[ Video ] ; x"
    // gives Video and "[]" gives an empty name. A line with no closing bracket is no header and
    // stays part of the section above it.
    const size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// Splits at the first equals sign: "a = b = c" gives the key a and the value "b = c". A comment
// after the value is not cut off but belongs to it. Both views point into text and must not
// outlive it.
std::optional<KeyLine> ParseKey(std::string_view text)
{
    const std::string_view t = Trim(text);
    if (t.empty() || IsComment(t) || t.front() == '[')
        return std::nullopt;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

std::string_view Unquote(std::string_view v)
{
    // The size test keeps a lone quote character from counting as both ends. ParseKey trims before
    // this runs, so blanks inside the quotes survive.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

IniFile Parse(const std::string& content)
{
    IniFile file;
    std::string_view rest = content;
    if (rest.substr(0, kBom.size()) == kBom) {
        file.bom = kBom;
        rest.remove_prefix(kBom.size());
    }
    // Text after the last newline becomes a line with an empty eol, while a file that ends in a
    // newline gets no extra empty line. The lines copy their text, so content need not outlive the
    // result.
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = rest;
            rest = {};
        } else {
            line.text = rest.substr(0, nl);
            line.eol = "\n";
            rest.remove_prefix(nl + 1);
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
        }
        file.lines.push_back(std::move(line));
    }
    return file;
}

std::string Serialise(const IniFile& file)
{
    std::string out = file.bom;
    for (const Line& line : file.lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

// Larger than any settings file of this library: such a file is not read
// (reads give the default, writes fail), so that a stray huge file cannot
// make a settings look-up take memory and time without bound.
constexpr size_t kMaxIniBytes = 1 << 20;

// Reads the whole file. nullopt when it cannot be read or is larger than
// kMaxIniBytes; an empty text with exists = false when there is no file.
std::optional<std::string> ReadWhole(const std::filesystem::path& path, bool& exists)
{
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is a success with empty text, which lets a write start a new file.
        // Another failure, such as lack of permission, gives nullopt, so that a write stops
        // instead of replacing a file it could not read.
        if (errno == ENOENT)
            return std::string();
        return std::nullopt;
    }
    exists = true;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<size_t>(n) > kMaxIniBytes) {
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

// Index of the first header line of the section, or npos.
size_t FindSection(const IniFile& file, std::string_view section)
{
    // When a section is repeated, reads and writes alike use only its first occurrence.
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const auto name = SectionName(file.lines[i].text);
        if (name && SameName(*name, section))
            return i;
    }
    return std::string::npos;
}

// One past the section's last line: the next header or the end.
size_t SectionEnd(const IniFile& file, size_t header)
{
    size_t i = header + 1;
    while (i < file.lines.size() && !SectionName(file.lines[i].text))
        ++i;
    return i;
}

size_t FindKey(const IniFile& file, size_t header, std::string_view key)
{
    const size_t end = SectionEnd(file, header);
    // The first of several equal keys wins. Lines above the file's first header are out of reach,
    // because the search starts below a header.
    for (size_t i = header + 1; i < end; ++i) {
        const auto parsed = ParseKey(file.lines[i].text);
        if (parsed && SameName(parsed->key, key))
            return i;
    }
    return std::string::npos;
}

// Shared by both readers. A failed conversion, an unreadable file, a missing section and a missing
// key all give nullopt, and the caller falls back to its default. No lock is taken: ReplaceFile
// swaps files by rename, so a read opens either the old file or the new one, whole.
std::optional<std::string> LookUp(const wchar_t* section, const wchar_t* key, const wchar_t* path)
{
    std::string sectionUtf8, keyUtf8;
    std::filesystem::path filePath;
    if (!WideToUtf8(section, sectionUtf8) || !WideToUtf8(key, keyUtf8) || !ToPath(path, filePath))
        return std::nullopt;
    bool exists = false;
    const auto content = ReadWhole(filePath, exists);
    if (!content || !exists)
        return std::nullopt;
    const IniFile file = Parse(*content);
    const size_t header = FindSection(file, sectionUtf8);
    if (header == std::string::npos)
        return std::nullopt;
    const size_t at = FindKey(file, header, keyUtf8);
    if (at == std::string::npos)
        return std::nullopt;
    return std::string(Unquote(ParseKey(file.lines[at].text)->value));
}

bool FitsLine(std::string_view s)
{
    return s.find_first_of("\r\n") == std::string_view::npos;
}

std::string NewLineEnding(const IniFile& file)
{
    for (const Line& line : file.lines)
        if (!line.eol.empty())
            return line.eol;
    return "\n";
}

void Append(IniFile& file, size_t at, std::string text)
{
    const std::string eol = NewLineEnding(file);
    // Only the last line can lack an ending. It gets one before another line goes after it, or
    // "a=1" and "b=2" would join as "a=1b=2".
    if (at == file.lines.size() && !file.lines.empty() && file.lines.back().eol.empty())
        file.lines.back().eol = eol;
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

// Applies one write to the parsed file; false when nothing changes.
bool Apply(IniFile& file, const std::string& section, const std::string* key, const std::string* value)
{
    const size_t header = FindSection(file, section);
    if (!key) {
        if (header == std::string::npos)
            return false;
        const size_t end = SectionEnd(file, header);
        // Removes the header and everything up to the next header, comments and blank lines
        // included.
        file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(header),
                         file.lines.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }
    if (header == std::string::npos) {
        if (!value)
            return false;
        Append(file, file.lines.size(), "[" + section + "]");
        Append(file, file.lines.size(), *key + "=" + *value);
        return true;
    }
    const size_t at = FindKey(file, header, *key);
    if (at != std::string::npos) {
        if (!value) {
            file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        }
        // Keep the key as the file spells it, and the line's indentation.
        const std::string& old = file.lines[at].text;
        // The equals sign is there, since FindKey matched this line. Blanks before it and
        // everything after it are dropped: "Size = 10 ; x" set to 20 becomes "Size=20".
        const size_t eq = old.find('=');
        std::string_view before = std::string_view(old).substr(0, eq);
        while (!before.empty() && (before.back() == ' ' || before.back() == '\t'))
            before.remove_suffix(1);
        std::string replaced = std::string(before) + "=" + *value;
        if (replaced == old)
            return false;
        file.lines[at].text = std::move(replaced);
        return true;
    }
    if (!value)
        return false;
    // After the section's last non-blank line, so that blank lines before the
    // next section stay where they are.
    const size_t end = SectionEnd(file, header);
    // With the header at index 0, a key at 1, a blank line at 2 and the next header at 3, this
    // ends at 2. In a section of blank lines alone it stays right below the header.
    size_t insertAt = header + 1;
    for (size_t i = header + 1; i < end; ++i)
        if (!Trim(file.lines[i].text).empty())
            insertAt = i + 1;
    Append(file, insertAt, *key + "=" + *value);
    return true;
}

// Writes content into a new file beside target and renames it over target.
bool ReplaceFile(const std::filesystem::path& target, const std::string& content, bool existed)
{
    static std::atomic<unsigned> counter{0};
    struct stat old {};
    const bool haveOld = existed && ::stat(target.c_str(), &old) == 0;

    std::filesystem::path temp;
    int fd = -1;
    // O_EXCL refuses a name already in use, for instance a leftover from an earlier process with
    // the same id, and the counter then gives the next name. Sitting beside the target keeps the
    // rename within one file system.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target;
        temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = WriteAll(fd, content.data(), content.size());
    if (ok && haveOld) {
        (void)::fchown(fd, old.st_uid, old.st_gid); // best effort, as a non-owner cannot
        // The mode comes after the owner, because changing the owner can clear the set-user-id and
        // set-group-id bits.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// One mutex for all paths in the process. WriteProfileString holds it from reading the file to
// replacing it; otherwise two writers could start from the same text, and the later rename would
// drop the other's change.
std::mutex& WriterMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

int ReadProfileInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* path)
{
    const auto value = LookUp(section, key, path);
    // An empty value gives the default, but one that does not start with a number, such as abc,
    // gives 0.
    if (!value || value->empty())
        return defaultValue;
    std::string_view v = *value;
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    // Unsigned arithmetic wraps like the 32-bit original instead of
    // overflowing.
    uint32_t result = 0;
    // Stops at the first character that is not a digit: "-12px" gives -12, and 4294967297 wraps to
    // 1.
    for (char c : v) {
        if (c < '0' || c > '9')
            break;
        result = result * 10u + static_cast<uint32_t>(c - '0');
    }
    if (negative)
        result = 0u - result;
    return static_cast<int>(result);
}

std::wstring ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               const wchar_t* path)
{
    const auto value = LookUp(section, key, path);
    std::wstring wide;
    if (value && Utf8ToWide(value->c_str(), wide))
        return wide;
    return defaultValue ? std::wstring(defaultValue) : std::wstring();
}

bool WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path)
{
    std::string sectionUtf8, keyUtf8, valueUtf8;
    std::filesystem::path filePath;
    if (!WideToUtf8(section, sectionUtf8) || !ToPath(path, filePath))
        return false;
    if (key && !WideToUtf8(key, keyUtf8))
        return false;
    if (value && !WideToUtf8(value, valueUtf8))
        return false;
    // Names are refused when Parse would read them back differently: the section "a]b" would come
    // back as a, and a key holding an equals sign would be cut short at it.
    if (Trim(sectionUtf8).empty() || !FitsLine(sectionUtf8) || sectionUtf8.find(']') != std::string::npos)
        return false;
    const std::string_view trimmedKey = Trim(keyUtf8);
    if (key && (trimmedKey.empty() || !FitsLine(keyUtf8) || keyUtf8.find('=') != std::string::npos ||
                trimmedKey.front() == '[' || IsComment(trimmedKey)))
        return false;
    if (value && !FitsLine(valueUtf8))
        return false;

    std::lock_guard lock(WriterMutex());

    // Replace the file a symbolic link points at, not the link.
    std::error_code ec;
    if (std::filesystem::is_symlink(filePath, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(filePath, ec);
        if (ec)
            return false;
        filePath = resolved;
    }

    bool exists = false;
    const auto content = ReadWhole(filePath, exists);
    if (!content)
        return false;
    IniFile file = Parse(*content);
    const std::string sectionName(Trim(sectionUtf8));
    const std::string keyName(trimmedKey);
    // A null key removes the whole section and a null value removes the key. Removing something
    // from a file that does not exist changes nothing, so it succeeds without creating the file.
    if (!Apply(file, sectionName, key ? &keyName : nullptr, value ? &valueUtf8 : nullptr))
        return true; // already as asked
    return ReplaceFile(filePath, Serialise(file), exists);
}

} // namespace tarvex::platform
