// The kept entries of an update: copied from the old archive with as few
// copies as their places allow, each entry still byte for byte what it must
// be (its local header written from the central one, its data and
// descriptor as they were), whatever lies between entries and whether the
// kernel copies or refuses to.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/bytes_le.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

constexpr long kNew = 1700000000;

// One entry of the crafted archive as it lies in the file.
struct Placed {
    CraftEntry central;             // what the central header says
    Bytes local_extra;              // the local header's extra field
    bool zero_local_sizes = false;  // CRC and sizes 0 in the local header (a stream)
    Bytes descriptor;               // behind the data
    Bytes gap;                      // bytes between this entry's end and the next local header
};

CraftEntry stored(const std::string& name, const Bytes& data, uint16_t flags = 0) {
    CraftEntry e;
    e.name = name;
    e.flags = flags;
    e.data = data;
    e.crc = reference_crc32(data);
    e.compressed_size = e.uncompressed_size = static_cast<uint32_t>(data.size());
    e.time = dos_time(10, 20, 30);
    e.date = dos_date(1990, 5, 6);
    return e;
}

Bytes descriptor_of(const CraftEntry& e, bool signature) {
    Bytes d;
    if (signature) push32(d, 0x08074B50);
    push32(d, e.crc);
    push32(d, e.compressed_size);
    push32(d, e.uncompressed_size);
    return d;
}

// Local headers in `placed` order, the central directory in `central_order`.
Bytes build_archive(const std::vector<Placed>& placed, const std::vector<size_t>& central_order) {
    Bytes z;
    std::vector<uint32_t> offsets;
    for (const Placed& p : placed) {
        offsets.push_back(static_cast<uint32_t>(z.size()));
        CraftEntry local = p.central;
        local.extra = p.local_extra;
        if (p.zero_local_sizes) local.crc = local.compressed_size = local.uncompressed_size = 0;
        Bytes h = local_header_bytes(local);
        z.insert(z.end(), h.begin(), h.end());
        z.insert(z.end(), p.central.data.begin(), p.central.data.end());
        z.insert(z.end(), p.descriptor.begin(), p.descriptor.end());
        z.insert(z.end(), p.gap.begin(), p.gap.end());
    }
    uint32_t directory_offset = static_cast<uint32_t>(z.size());
    for (size_t i : central_order) {
        Bytes h = central_header_bytes(placed[i].central, offsets[i]);
        z.insert(z.end(), h.begin(), h.end());
    }
    Bytes end = end_record_bytes(static_cast<uint16_t>(placed.size()),
                                 static_cast<uint32_t>(z.size() - directory_offset), directory_offset, {});
    z.insert(z.end(), end.begin(), end.end());
    return z;
}

// Entries whose local headers match their central ones (copied with their
// neighbours), local headers that differ (rewritten: the copy must break
// there), descriptors with and without a signature, an empty entry, bytes
// between entries, and a central directory in another order than the data.
std::vector<Placed> mixed_entries() {
    std::vector<Placed> p;
    auto add = [&](CraftEntry e) {
        p.push_back({});
        p.back().central = std::move(e);
        return &p.back();
    };
    add(stored("A.TXT", text_bytes(5000, 1)));
    add(stored("B.BIN", random_bytes(7001, 2)));
    Placed* c = add(stored("C.TXT", text_bytes(3000, 3)));
    c->local_extra = {0xFE, 0xCA, 4, 0, 1, 2, 3, 4};  // in the local header only
    Placed* d = add(stored("D.TXT", text_bytes(2500, 4), 0x0008));
    d->descriptor = descriptor_of(d->central, true);
    d->gap = text_bytes(37, 5);  // not part of any entry
    add(stored("E.TXT", text_bytes(0, 6)));
    Placed* f = add(stored("F.BIN", random_bytes(4099, 7), 0x0008));
    f->zero_local_sizes = true;
    f->descriptor = descriptor_of(f->central, false);
    add(stored("G.TXT", text_bytes(6000, 8)));
    add(stored("R.TXT", text_bytes(1500, 9)));  // replaced by the run
    Placed* h = add(stored("H.TXT", text_bytes(2222, 10)));
    h->central.extra = {0xFE, 0xCA, 2, 0, 9, 9};  // the same extra field in both headers
    h->local_extra = h->central.extra;
    add(stored("X.TXT", text_bytes(1800, 11)));  // deleted by the second run
    add(stored("Y.BIN", random_bytes(3333, 12)));
    return p;
}

// What a kept entry must be in the new archive: the local header made from
// its central header, its data and its descriptor as they were.
Bytes expected_entry(const ZipEntry& central, const Bytes& descriptor) {
    CraftEntry e;
    e.name = central.name;
    e.needed = central.version_needed;
    e.flags = central.flags;
    e.method = central.method;
    e.time = central.time;
    e.date = central.date;
    e.crc = central.crc;
    e.compressed_size = central.compressed_size;
    e.uncompressed_size = central.uncompressed_size;
    e.extra = central.extra;
    Bytes b = local_header_bytes(e);
    b.insert(b.end(), central.data.begin(), central.data.end());
    b.insert(b.end(), descriptor.begin(), descriptor.end());
    return b;
}

// Every kept entry of `before` lies in `after` back to back in the order of
// the old archive, each one as expected_entry says; replaced and new
// entries take their own places.
void expect_kept_entries(const Bytes& old_file, const Bytes& new_file, const std::map<std::string, Bytes>& descriptors,
                         const std::vector<std::string>& changed) {
    ZipArchive before = read_zip(old_file), after = read_zip(new_file);
    ASSERT_TRUE(before.ok) << before.error;
    ASSERT_TRUE(after.ok) << after.error;
    std::vector<ZipEntry> in_place = after.entries;
    std::sort(in_place.begin(), in_place.end(),
              [](const ZipEntry& a, const ZipEntry& b) { return a.local_offset < b.local_offset; });
    size_t at = 0;
    for (const ZipEntry& n : in_place) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.local_offset, at);
        const ZipEntry* o = find_zip_entry(before, n.name);
        if (o && std::find(changed.begin(), changed.end(), n.name) == changed.end()) {
            auto d = descriptors.find(n.name);
            Bytes want = expected_entry(*o, d == descriptors.end() ? Bytes() : d->second);
            ASSERT_LE(n.local_offset + want.size(), new_file.size());
            Bytes got(new_file.begin() + n.local_offset,
                      new_file.begin() + static_cast<long>(n.local_offset + want.size()));
            EXPECT_EQ(got, want);
            at = n.local_offset + want.size();
        } else {
            at = n.local_offset + 30 + n.name.size() + le16(n.local_header, 28) + n.compressed_size;
        }
    }
    EXPECT_EQ(after.central_offset, at);
}

struct Fixture {
    Workspace w;
    std::vector<Placed> placed = mixed_entries();
    std::map<std::string, Bytes> descriptors;
    Bytes archive;

    Fixture() {
        for (const Placed& p : placed)
            if (!p.descriptor.empty()) descriptors[p.central.name] = p.descriptor;
        archive = build_archive(placed, {5, 0, 9, 2, 7, 1, 10, 3, 8, 4, 6});
        reset();
    }
    // The old archive and the files of the run.
    void reset() const {
        w.put("ARC.ZIP", archive);
        w.put_text("r.txt", "the new R, longer than the old one by some way\r\n");
        w.put_text("n.txt", "a new file\r\n");
        set_mtime(w.path("r.txt"), kNew);
        set_mtime(w.path("n.txt"), kNew);
    }
};

TEST(KeptEntries, EachIsCopiedWholeWhateverLiesAroundIt) {
    Fixture f;
    ASSERT_EQ(f.placed.size(), 11u);
    RunResult r = f.w.run("-u ARC R.TXT N.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes updated = read_file(f.w.path("ARC.ZIP"));
    expect_kept_entries(f.archive, updated, f.descriptors, {"R.TXT"});
    EXPECT_ARCHIVE_SOUND(f.w.path("ARC.ZIP"));

    // Deleting one entry from the middle of a run of them.
    r = f.w.run("-d ARC X.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes deleted = read_file(f.w.path("ARC.ZIP"));
    EXPECT_EQ(find_zip_entry(read_zip(deleted), "X.TXT"), nullptr);
    // The descriptors and the rewritten headers are those of the first run now.
    expect_kept_entries(updated, deleted, f.descriptors, {});
    EXPECT_ARCHIVE_SOUND(f.w.path("ARC.ZIP"));
}

// A file system that can't copy in the kernel, from the start or after some
// bytes (another file system, a copy that stops part way), leaves the copy
// to reads and writes: the same archive either way.
TEST(KeptEntries, KernelThatRefusesTheCopyGivesTheSameArchive) {
    Fixture f;
    // A second archive large enough for several write-back windows.
    Workspace big;
    for (int i = 0; i < 4; ++i) {
        std::string name = "p" + std::to_string(i) + ".bin";
        big.put(name, random_bytes(3500000 + static_cast<size_t>(i) * 1234, 40 + static_cast<uint64_t>(i)));
        set_mtime(big.path(name), 1600000000);
    }
    big.put_text("q.txt", "small\r\n");
    set_mtime(big.path("q.txt"), 1600000000);
    ASSERT_EQ(big.run("ARC P0.BIN P1.BIN Q.TXT P2.BIN P3.BIN").exit_code, 0);
    Bytes big_archive = read_file(big.path("ARC.ZIP"));
    auto reset_big = [&] {
        big.put("ARC.ZIP", big_archive);
        big.put_text("q.txt", "small, then longer\r\n");
        set_mtime(big.path("q.txt"), kNew);
    };

    struct Case {
        const char* what;
        const Workspace* w;
        std::function<void()> reset;
        std::string args;
    };
    const Case cases[] = {
        {"crafted", &f.w, [&] { f.reset(); }, "-u ARC R.TXT N.TXT"},
        {"large", &big, reset_big, "-u ARC Q.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.reset();
        ASSERT_EQ(c.w->run(c.args).exit_code, 0);
        Bytes want = read_file(c.w->path("ARC.ZIP"));
        size_t size = want.size();
        for (size_t limit : {size_t{0}, size_t{1}, size_t{30}, size_t{4096}, size / 3, size - 100, size_t{9000000}}) {
            SCOPED_TRACE("the kernel copies " + std::to_string(limit) + " bytes");
            c.reset();
            RunResult r = run_faulty("HOARDEX_FAULT_KERNEL_COPY=" + std::to_string(limit), c.args, c.w->dir.path);
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(read_file(c.w->path("ARC.ZIP")), want);
        }
        // The new archive built on another file system (-b), where the
        // kernel refuses for real: tmpfs beside a workspace on a disk.
        struct stat shm, here;
        if (stat("/dev/shm", &shm) != 0 || stat(c.w->dir.path.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
            std::cout << "[ skipped  ] no other file system at /dev/shm\n";
            continue;
        }
        char elsewhere[] = "/dev/shm/hoardex-test-XXXXXX";
        ASSERT_NE(mkdtemp(elsewhere), nullptr);
        c.reset();
        RunResult r = c.w->run("-b" + std::string(elsewhere) + "/ " + c.args);
        std::filesystem::remove_all(elsewhere);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(read_file(c.w->path("ARC.ZIP")), want);
    }
}

}  // namespace
