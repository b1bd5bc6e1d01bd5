#include "tests/hoardex/e2e_support.h"

#include <algorithm>
#include <filesystem>

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Workspace::files() const { return names_in(dir.path); }

std::vector<std::string> entry_names(const ZipArchive& z) {
    std::vector<std::string> out;
    for (const ZipEntry& e : z.entries) out.push_back(e.name);
    return out;
}

const ZipEntry* find_zip_entry(const ZipArchive& z, const std::string& name) {
    for (const ZipEntry& e : z.entries)
        if (e.name == name) return &e;
    return nullptr;
}
