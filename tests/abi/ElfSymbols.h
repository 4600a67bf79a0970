// The dynamic symbol table of an ELF64 shared object, read straight from the
// file (no external tools).
#pragma once

#include <string>
#include <vector>

struct DynamicSymbol {
    std::string name;
    unsigned char type = 0;    // STT_*
    unsigned char binding = 0; // STB_*
    bool defined = false;      // not SHN_UNDEF
};

// False, with error set, when the file is not a readable little-endian
// ELF64 object with a dynamic symbol table.
bool ReadDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>& out, std::string& error);

// Defined, visible symbols that are not KZ_ functions (the linker's own
// markers aside): what must never leave the library.
std::vector<std::string> ForeignExports(const std::vector<DynamicSymbol>& symbols);
