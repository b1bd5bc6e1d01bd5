// conformance_inputs OUTDIR: writes the corpus inputs to
// OUTDIR/expected/ARCHIVE/NAME, the self-extractor seed to OUTDIR/SEED.SFX,
// the archive of crafted reduced streams to OUTDIR/CRAFTED.ZIP and that of
// imploded streams of every form to OUTDIR/IMPLODE.ZIP, that of encrypted
// entries of every method to OUTDIR/ENCRYPT.ZIP (with their expected
// contents beside the others), and the plan to OUTDIR/plan.txt, one "ARCHIVE NAME OPTIONS" line per file
// in the order they are to be added.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/conformance/inputs.h"

namespace fs = std::filesystem;

namespace {

bool write(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: conformance_inputs OUTDIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::ofstream plan(dir / "plan.txt", std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(plan) && write(dir / "SEED.SFX", seed_archive());
    std::vector<CorpusFile> crafted;
    ok = write(dir / "CRAFTED.ZIP", crafted_archive(crafted)) && ok;
    ok = write(dir / "IMPLODE.ZIP", implode_archive(crafted)) && ok;
    ok = write(dir / "ENCRYPT.ZIP", encrypt_archive(crafted)) && ok;
    for (const CorpusFile& f : crafted) {
        fs::create_directories(dir / "expected" / f.archive);
        ok = write(dir / "expected" / f.archive / f.name, f.data) && ok;
    }
    for (const CorpusFile& f : corpus_files()) {
        fs::create_directories(dir / "expected" / f.archive);
        ok = write(dir / "expected" / f.archive / f.name, f.data) && ok;
        plan << f.archive << ' ' << f.name << (f.options.empty() ? "" : " ") << f.options << '\n';
    }
    plan.close();
    if (!ok || !plan) {
        std::fprintf(stderr, "conformance_inputs: cannot write to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
