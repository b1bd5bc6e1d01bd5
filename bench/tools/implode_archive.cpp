// bench_implode_archive FLAGS OUT DIR: writes to OUT every regular file
// below DIR imploded by the tests' encoder in the form of FLAGS (the
// general-purpose bits: 0, 2, 4 or 6), as the benchmarks' imploded archive
// (no Debian tool writes method 6).  Names are the paths below DIR.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/implode_encode.h"
#include "tests/support/zip_build.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_implode_archive FLAGS OUT DIR\n");
        return 2;
    }
    const int flags = std::atoi(argv[1]);
    const ImplodeForm form{(flags & 2) != 0, (flags & 4) != 0};
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[3]))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<CraftEntry> entries;
    for (const fs::path& p : files) {
        std::ifstream in(p, std::ios::binary);
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const ImplodeStream s = implode(data, form);
        if (!s.error.empty()) {
            std::fprintf(stderr, "bench_implode_archive: %s: %s\n", p.c_str(), s.error.c_str());
            return 1;
        }
        CraftEntry e = entry_of(fs::relative(p, argv[3]).string(), 6, s.data, data);
        e.flags = form.flags();
        entries.push_back(std::move(e));
    }
    const Bytes z = craft_zip(entries);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    return out ? 0 : 1;
}
