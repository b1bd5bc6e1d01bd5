// libFuzzer target: a damaged archive tested, listed and extracted by
// unhoard, in-process.
//
// Each input is written as ARC.ZIP into a directory in RAM (/dev/shm); then
// unhoard's -t, -l and extraction into OUT run on it.  Besides what the
// sanitizers catch, a run breaks the rules (and the target aborts) when
//  - a run ends with an exit code unhoard doesn't document (0 to 7),
//  - extraction leaves anything outside OUT, or a symbolic link, or a
//    temporary file, inside it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "unhoard/entry_data.h"
#include "unhoard/run.h"

namespace {

std::string work_dir;

void quiet(bool on) {
    static int out = -1, err = -1;
    std::fflush(stdout);
    std::fflush(stderr);
    if (on) {
        out = dup(1);
        err = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    } else {
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
}

[[noreturn]] void broken(const std::string& why) {
    std::fprintf(stderr, "rule broken: %s\n", why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    if (work_dir.empty()) {
        char pattern[] = "/dev/shm/unhoard-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        work_dir = pattern;
        std::atexit([] { fs::remove_all(work_dir); });
        // Encrypted entries are decrypted, with the conformance corpus's
        // password: ENCRYPT.ZIP as a seed reaches the decoders through it.
        set_password("hoardex corpus");
    }
    std::string archive = work_dir + "/ARC.ZIP", out = work_dir + "/OUT";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    RunOptions o;
    o.directory = out;
    quiet(true);
    int codes[3] = {test_archive(archive), list_archive(archive, o), extract_archive(archive, o)};
    quiet(false);
    for (int c : codes)
        if (c < 0 || c > 7) broken("exit code " + std::to_string(c));
    for (const auto& e : fs::directory_iterator(work_dir))
        if (e.path() != archive && e.path() != out) broken("left outside OUT: " + e.path().string());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) broken("a symbolic link in OUT: " + it->path().string());
        if (it->path().filename().string().rfind(".unhoard-", 0) == 0)
            broken("a temporary file left: " + it->path().string());
    }
    fs::remove_all(out);
    return 0;
}
