/*
 * Builds a list of named malformed or unusual ZIP archives, mostly by overwriting a few header
 * fields in a sound one made of two stored entries. The sound archive is parsed by read_zip to
 * find where its headers lie, and each such variant then patches a fresh copy at those positions.
 * Cases that need other entries or a prefix are built separately with craft_zip or
 * craft_zip_after. The entries' texts are repeated in crafted_entry_texts, so a text added or
 * changed in one place must be added in the other.
 */
#include "tests/support/hostile_fixtures.h"

#include <string>

#include "tests/support/bytes_le.h"
#include "tests/support/harness.h"
#include "tests/support/zip_check.h"

// The layout follows from these lengths: A takes 30 + 5 + 20 = 55 bytes and B 30 + 5 + 8 = 43, so
// the directory starts at 98, its second header at 98 + 46 + 5 = 149, the end record at 200, and
// the file is 222 bytes long.
std::vector<CraftEntry> hostile_two_entries() {
    return {stored_entry("A.TXT", "first entry's text\r\n"), stored_entry("B.TXT", "second\r\n")};
}

// Needs an archive in which read_zip finds at least two entries, since entries[0] and entries[1]
// are used unchecked. local_a keeps its 0 and central_b counts only the first name, so there must
// be no prefix, and no extra field or comment in the first entry.
HostileLayout hostile_layout_of(const Bytes& z) {
    ZipArchive a = read_zip(z);
    HostileLayout l;
    l.local_b = a.entries[1].local_offset;
    l.central_a = a.central_offset;
    l.central_b = a.central_offset + 46 + a.entries[0].name.size();
    l.end = a.end_offset;
    return l;
}

std::vector<CraftedArchive> crafted_archives() {
    std::vector<CraftedArchive> out;
    Bytes base = craft_zip(hostile_two_entries());
    HostileLayout l = hostile_layout_of(base);
    auto with = [&](const std::string& name, auto change) {
        Bytes z = base;
        change(z);
        out.push_back({name, z});
    };
    // Offsets and counts that point outside the file.
    with("directory offset past the end",
         [&](Bytes& z) { set32(z, l.end + 16, static_cast<uint32_t>(z.size() + 100)); });
    with("directory offset 0xFFFFFFFF", [&](Bytes& z) { set32(z, l.end + 16, 0xFFFFFFFF); });
    with("directory offset at the end record", [&](Bytes& z) { set32(z, l.end + 16, static_cast<uint32_t>(l.end)); });
    // Both counts are changed together, so the record agrees with itself and only the missing
    // header gives it away.
    with("more entries counted than present", [&](Bytes& z) {
        set16(z, l.end + 8, 3);
        set16(z, l.end + 10, 3);
    });
    with("fewer entries counted than present", [&](Bytes& z) {
        set16(z, l.end + 8, 1);
        set16(z, l.end + 10, 1);
    });
    with("entry count 0xFFFF", [&](Bytes& z) {
        set16(z, l.end + 8, 0xFFFF);
        set16(z, l.end + 10, 0xFFFF);
    });
    with("local header offset past the end",
         [&](Bytes& z) { set32(z, l.central_b + 42, static_cast<uint32_t>(z.size() + 9)); });
    with("local header offset 0xFFFFFFFF", [&](Bytes& z) { set32(z, l.central_a + 42, 0xFFFFFFFF); });
    with("local header offset into the directory",
         [&](Bytes& z) { set32(z, l.central_b + 42, static_cast<uint32_t>(l.central_a)); });
    with("compressed size past the end", [&](Bytes& z) { set32(z, l.central_b + 20, 100000); });
    with("compressed size 0xFFFFFFFF", [&](Bytes& z) {
        set32(z, l.central_a + 20, 0xFFFFFFFF);
        set32(z, l.central_a + 24, 0xFFFFFFFF);
    });
    with("uncompressed size 0xFFFFFFFF", [&](Bytes& z) { set32(z, l.central_a + 24, 0xFFFFFFFF); });
    with("name length past the directory", [&](Bytes& z) { set16(z, l.central_b + 28, 0xFFFF); });
    with("extra length past the directory", [&](Bytes& z) { set16(z, l.central_b + 30, 300); });
    with("local name length past the end", [&](Bytes& z) { set16(z, l.local_b + 26, 0xFFFF); });
    with("local extra length past the end", [&](Bytes& z) { set16(z, l.local_b + 28, 0xFFFF); });
    // Overlapping and repeated entries.
    with("two entries share one local header", [&](Bytes& z) { set32(z, l.central_b + 42, 0); });
    // A's data starts at 30 + 5 = 35, and the new size ends it at 55 + 10 = 65: 30 bytes instead
    // of 20, the last 10 being the start of B's local header.
    with("an entry's data runs over the next header",
         [&](Bytes& z) { set32(z, l.central_a + 20, static_cast<uint32_t>(l.local_b + 10 - (30 + 5))); });
    {
        Bytes z = base;
        ZipArchive a = read_zip(base);
        Bytes first(base.begin() + static_cast<long>(l.central_a), base.begin() + static_cast<long>(l.central_b));
        // The copy of A's 51-byte header goes in before B's, which moves the end record from 200
        // to 251. The directory still starts at 98, so its size must grow from 102 to 153 to reach
        // the end record again.
        z.insert(z.begin() + static_cast<long>(l.central_b), first.begin(), first.end());
        size_t end = l.end + first.size();
        set16(z, end + 8, 3);
        set16(z, end + 10, 3);
        set32(z, end + 12, a.central_size + static_cast<uint32_t>(first.size()));
        out.push_back({"the directory lists one entry twice", z});
    }
    // Comment lengths.
    with("comment length past the end", [&](Bytes& z) { set16(z, l.end + 20, 10); });
    with("comment length 0xFFFF", [&](Bytes& z) { set16(z, l.end + 20, 0xFFFF); });
    {
        // A comment that holds what looks like an end record.
        Bytes fake = end_record_bytes(9, 1000, 5, {});
        // The false record, at 222, is the last 22 bytes and has no comment, so a search from the
        // end meets it first. Only its directory, 5 + 1000, fails to end where it stands.
        out.push_back({"comment holding a false end record", craft_zip(hostile_two_entries(), fake)});
    }
    // Data descriptors.
    for (bool signature : {true, false}) {
        // compressed_size stays 20 while the data grows by 16 or 12 bytes, so the descriptor lies
        // between A's data and B's header, and craft_zip counts it in B's offset.
        std::vector<CraftEntry> entries = hostile_two_entries();
        entries[0].flags = 0x0008;
        Bytes descriptor;
        if (signature) push32(descriptor, 0x08074B50);
        push32(descriptor, entries[0].crc);
        push32(descriptor, entries[0].compressed_size);
        push32(descriptor, entries[0].uncompressed_size);
        entries[0].data.insert(entries[0].data.end(), descriptor.begin(), descriptor.end());
        Bytes z = craft_zip(entries);
        // The central directory's size is the data's, without the descriptor.
        ZipArchive a = read_zip(z);
        set32(z, a.central_offset + 20, static_cast<uint32_t>(entries[0].data.size() - descriptor.size()));
        out.push_back({signature ? "data descriptor with its signature" : "data descriptor without a signature", z});
    }
    {
        // A streamed entry whose descriptor is missing at the very end.
        std::vector<CraftEntry> entries = {stored_entry("A.TXT", "alone\r\n")};
        entries[0].flags = 0x0008;
        Bytes z = craft_zip(entries);
        ZipArchive a = read_zip(z);
        set32(z, a.central_offset + 42, 0);
        out.push_back({"data descriptor flag without a descriptor", z});
    }
    // Zip64 markers.
    with("zip64 markers in the local header", [&](Bytes& z) {
        set32(z, 18, 0xFFFFFFFF);
        set32(z, 22, 0xFFFFFFFF);
    });
    with("zip64 markers in the end record", [&](Bytes& z) {
        set16(z, l.end + 8, 0xFFFF);
        set16(z, l.end + 10, 0xFFFF);
        set32(z, l.end + 12, 0xFFFFFFFF);
        set32(z, l.end + 16, 0xFFFFFFFF);
    });
    // Names.
    for (const char* name : {"../../ETC/PASSWD", "/ABSOLUTE.TXT", "DIR/../../UP.TXT", "CTRL\x1B[2J\x07.TXT", "",
                             "\xFF\xFF", "A.TXT\0HIDDEN"}) {
        // Built from the pointer alone, the name ends at its NUL and arrives as A.TXT, so it is
        // rebuilt here with its full length, 5 + 1 + 6 = 12.
        std::string n = std::string(name) == "A.TXT" ? std::string("A.TXT\0HIDDEN", 12) : std::string(name);
        std::vector<CraftEntry> entries = {stored_entry(n, "odd name\r\n"), stored_entry("B.TXT", "b\r\n")};
        std::string shown;
        for (char ch : n) shown += (ch >= 0x20 && ch < 0x7F) ? std::string(1, ch) : "\\x" + std::to_string(uint8_t(ch));
        out.push_back({"name \"" + shown + "\"", craft_zip(entries)});
    }
    {
        std::vector<CraftEntry> entries = {stored_entry(std::string(65535, 'L'), "a very long name\r\n")};
        out.push_back({"name of 65,535 bytes", craft_zip(entries)});
    }
    // Prefixes in front of the first entry.
    {
        Bytes moved = craft_zip_after({'M', 'Z', 1, 2, 3, 4, 5, 6}, hostile_two_entries());
        out.push_back({"executable prefix", moved});
        moved[0] = 'X';
        out.push_back({"junk before the first entry", moved});
        // The first central header's local offset, 1: inside the prefix.
        const size_t directory = le32(moved, moved.size() - 22 + 16);
        set32(moved, directory + 42, 1);
        // Puts back the M, so that this case differs from the first only in A's offset: 1, while
        // its local header starts at 8.
        moved[0] = 'M';
        out.push_back({"executable prefix of one byte", moved});
    }
    return out;
}

std::vector<Bytes> crafted_entry_texts() {
    std::vector<Bytes> out;
    for (const char* text :
         {"first entry's text\r\n", "second\r\n", "odd name\r\n", "b\r\n", "alone\r\n", "a very long name\r\n"})
        out.emplace_back(text, text + std::char_traits<char>::length(text));
    return out;
}
