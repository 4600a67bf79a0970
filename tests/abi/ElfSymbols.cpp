/*
 * Loads a whole ELF file into memory and follows its own offsets: header, section table, the first
 * dynamic symbol section, then the string table which that section links to for the names. Header,
 * section and symbol records are copied out through one bounds-checked helper, so a file cut short
 * ends in false and an error text. The list this gives is the input of the export filter, which
 * works on the records alone and never goes back to the file.
 */
#include "ElfSymbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

template <typename T>
bool ReadAt(const std::vector<char>& file, size_t offset, T& out)
{
    // The order matters: with offset known to be within the file, the subtraction cannot wrap. In
    // a 100-byte file, a 4-byte read at 98 leaves 2 bytes and is refused; at 96 it just fits.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    // Copied rather than cast, because an offset taken from the file need not be aligned for T.
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

} // namespace

bool ReadDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Elf64_Ehdr header;
    // The read comes first, so the identification bytes are looked at only once header is filled.
    // The entry size must match because the table below is stepped by sizeof(Elf64_Shdr).
    if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr)) {
        error = path + " is not a little-endian ELF64 object";
        return false;
    }

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!ReadAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            error = "truncated section table";
            return false;
        }

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM)
            continue;
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym)) {
            error = "malformed .dynsym";
            return false;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Cleared only once a table is found: earlier failures leave the caller's list as it was,
        // later ones leave the symbols read so far.
        out.clear();
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            if (!ReadAt(file, section.sh_offset + off, sym) || sym.st_name >= strings.sh_size) {
                error = "truncated .dynsym";
                return false;
            }
            const size_t nameAt = strings.sh_offset + sym.st_name;
            if (nameAt >= file.size()) {
                error = "truncated .dynstr";
                return false;
            }
            // A name ends at its terminator, or at the end of the string table or of the file,
            // whichever is nearer. With 10 bytes left in the file and 20 in the table, at most 10
            // are scanned.
            const size_t maxLen = std::min<size_t>(file.size() - nameAt, strings.sh_size - sym.st_name);
            DynamicSymbol s;
            s.name.assign(file.data() + nameAt, strnlen(file.data() + nameAt, maxLen));
            s.type = ELF64_ST_TYPE(sym.st_info);
            s.binding = ELF64_ST_BIND(sym.st_info);
            s.defined = sym.st_shndx != SHN_UNDEF;
            out.push_back(std::move(s));
        }
        return true;
    }
    error = path + " has no dynamic symbol table";
    return false;
}

std::vector<std::string> ForeignExports(const std::vector<DynamicSymbol>& symbols)
{
    static const std::set<std::string> markers = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::vector<std::string> foreign;
    for (const DynamicSymbol& s : symbols) {
        // This also drops the table's reserved first entry, which is undefined and nameless.
        if (!s.defined || s.name.empty() || s.binding == STB_LOCAL || s.type == STT_SECTION || s.type == STT_FILE)
            continue;
        if (markers.count(s.name))
            continue;
        // rfind from position 0 can match only at the very start, so "my_KZ_x" does not pass. A
        // data object named KZ_ is still foreign, since only functions are allowed.
        if (s.name.rfind("KZ_", 0) == 0 && s.type == STT_FUNC)
            continue;
        foreign.push_back(s.name);
    }
    return foreign;
}
