// Writes the seed inputs of the INI target into <dir>/ini.
#include <cstdio>
#include <string>

#include "SeedWriter.h"

namespace {

// The section, key and value the target reads and writes, then the file.
void IniSeed(const std::string& path, const std::string& section, const std::string& key, const std::string& value,
             bool write, const std::string& file)
{
    SeedWriter w;
    w.String(section);
    w.String(key);
    w.String(value);
    w.Bool(write);
    w.Bytes(file);
    w.Save(path);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"ini"});
    if (dir.empty())
        return 2;

    const std::string settings = "[Camera]\r\nIp = 192.168.1.10\r\nPort=3956\r\n\r\n[Live]\r\nWidth=640\r\n"
                                 "Title=\"Front door\"\r\n; a comment\r\n# another\r\n";
    IniSeed(dir + "/ini/read", "Camera", "Port", "", false, settings);
    IniSeed(dir + "/ini/replace", "live", "WIDTH", "1280", true, settings);
    IniSeed(dir + "/ini/add-section", "Snapshot", "Folder", "/tmp/pictures", true, settings);
    // A byte-order mark, no line break at the end, a key without '=',
    // the same section twice and a section line never closed.
    IniSeed(dir + "/ini/odd", "A", "k", "v", true,
            "\xEF\xBB\xBF[A]\nnoequals\n[A]\nk=1\n[B\nk=2\n=empty key\n[A]  \nk = \"quoted\" ");
    IniSeed(dir + "/ini/empty", "A", "k", "v", true, "");
    return 0;
}
