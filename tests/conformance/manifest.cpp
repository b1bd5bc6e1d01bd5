// conformance_manifest CORPUS: checks every archive of a conformance corpus
// and writes its manifest.  Each entry is read from the archive (central
// header and local header must agree), decoded by the independent decoders,
// and compared with its expected contents in CORPUS/expected/ARCHIVE/NAME;
// the corners of the method that the stream reaches come from the decoders'
// counts (and, for the two kinds of cap, the stream walker), never from the
// input's recipe.  It writes
// CORPUS/MANIFEST.TXT (one line per entry, then one per archive) and exits 1
// when an entry fails, an expected file is missing or left over, or a
// corner of the list below is reached by no entry.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/conformance/sha256.h"
#include "tests/conformance/shrink_shape.h"
#include "tests/decoders/unreduce.h"
#include "tests/decoders/unshrink.h"
#include "tests/support/bytes_le.h"
#include "tests/support/crc_reference.h"
#include "tests/support/zip_crypto_reference.h"
#include "unhoard/decode/unimplode.h"

namespace fs = std::filesystem;

namespace {

// Every corner the corpus must reach, with what it means to a reader.
struct Corner {
    // The exact string that decode, decrypt or main pushes when the corner is met. The two sides
    // are matched only by text: a name spelled differently here stays at zero and fails the run,
    // while a pushed name missing from this list is counted but never reported.
    std::string name;
    std::string meaning;
};

// Builds the checklist that main compares with the counts in `reached`. The order of the list is
// the order of the corner lines in the manifest, so moving an item changes the output even when
// the corpus is the same.
std::vector<Corner> required_corners() {
    // The two archive.* corners are reached in main from the archive's comment and first offset;
    // the stored ones come from decode.
    std::vector<Corner> list = {
        {"stored", "method 0"},
        {"stored.empty", "a file of 0 bytes"},
        {"stored.one_byte", "a file of 1 byte"},
        {"archive.comment", "an archive comment"},
        {"archive.sfx_prefix", "bytes (MZ...) before the first entry, offsets counted from the start of the file"},
    };
    for (unsigned s = 9; s <= 13; ++s)
        list.push_back({"shrink.codes_" + std::to_string(s), std::to_string(s) + "-bit codes"});
    // Stops at 12 because a growth from n leads to codes of n + 1 bits, and 13 is the longest size
    // listed above.
    for (unsigned s = 9; s <= 12; ++s)
        list.push_back({"shrink.growth_from_" + std::to_string(s), "256, 1 read in " + std::to_string(s) + " bits"});
    list.insert(
        list.end(),
        {
            {"shrink.cap_first_check", "a partial clear with the dictionary full at 512 codes, before any growth"},
            {"shrink.cap_at_growth",
             "a partial clear with the dictionary full at 2^n codes (n from 10 to 12) after growths"},
            {"shrink.one_clear", "exactly one partial clear"},
            {"shrink.many_clears", "three or more partial clears"},
            {"shrink.capped_clear", "a partial clear with fewer than 8,192 codes in use"},
            {"shrink.current_code_freed",
             "the code read just before a partial clear is freed by it and is the prefix of the next pair"},
            {"shrink.self_prefixed", "a code given to a pair whose prefix is that same code"},
            {"shrink.unzip_parts", "a partial clear frees a leaf above the last code given (Debian's unzip keeps it)"},
            {"shrink.unzip_misreads", "... and a code that differs is read later: Debian's unzip fails"},
            {"shrink.final_code_grows", "256, 1 right before the last code"},
            {"shrink.ends_on_block", "the data is whole 1,024-byte blocks, the last code ending on a byte boundary"},
            {"shrink.ends_on_partial_byte", "the last byte is only partly used (zero padding bits)"},
        });
    // The limits follow from the factor: V has 8 - f length bits, so the longest copy is (255 >>
    // f) + 255 for the extra byte + 3. Factor 1 gives 127 + 258 = 385 bytes and a farthest
    // distance of 512; factor 4 gives 15 + 258 = 273 bytes and 4,096. decode repeats both
    // formulas, so a change here must be made there too.
    for (int f = 1; f <= 4; ++f) {
        std::string p = "reduce.f" + std::to_string(f) + ".";
        list.insert(
            list.end(),
            {
                {p + "used", "method " + std::to_string(f + 1)},
                {p + "escaped_144", "literal 144 written as 144, 0"},
                {p + "short_length", "144, V, D with the length in V"},
                {p + "long_length", "144, V, L, D with the length's extra byte"},
                {p + "longest_match", "a copy of " + std::to_string((255u >> f) + 258) + " bytes, the longest"},
                {p + "farthest_distance", "a copy from " + std::to_string(256u << f) + " bytes back, the farthest"},
                {p + "copy_into_zeros", "a copy reaching back before the data (reads zeros)"},
                {p + "overlapping_copy", "a copy longer than its distance (it reads bytes it writes)"},
            });
    }
    // hoardex never writes overlapping copies, nor follower sets of 9, 10
    // or 17 to 21 members (a set of up to 16 beats one of 8 only when the 8
    // most frequent followers carry less than 4/5 of the row, one of up to
    // 32 beats one of 16 only below 3/4, and the 8 most frequent of 9 or 10
    // followers carry at least 8/10, the 16 most frequent of 17 to 21 at
    // least 16/21): CRAFTED.ZIP, written by the corpus generator, has them.
    for (unsigned n = 0; n <= 32; ++n)
        list.push_back({"reduce.set_size_" + std::to_string(n), "a follower set of " + std::to_string(n) + " members"});
    // Imploded entries come from the tests' encoder (IMPLODE.ZIP), in each
    // of the four forms.
    for (const char* form : {"4k2", "8k2", "4k3", "8k3"}) {
        // The form's first character picks the window and its third the number of trees, so "8k3"
        // means 8,192 bytes and three trees. decode builds the same prefix from the decoder's
        // counts. The longest copy is the shortest + 63 + 255: 320 bytes with two trees, 321 with
        // three.
        const std::string p = std::string("implode.") + form + ".";
        const bool big = form[0] == '8', three = form[2] == '3';
        const unsigned shortest = three ? 3 : 2, window = big ? 8192 : 4096;
        list.insert(
            list.end(),
            {
                {p + "used", std::string("method 6, the ") + (big ? "8" : "4") + " kB window (flag bit 1 " +
                                 (big ? "set" : "clear") + "), " + (three ? "three" : "two") + " trees (flag bit 2 " +
                                 (three ? "set" : "clear") + ")"},
                {p + "empty", "a file of 0 bytes: the trees and nothing else"},
                {p + "one_token", "a file of 1 byte"},
                {p + "shortest_copy", "a copy of " + std::to_string(shortest) + " bytes, the shortest"},
                {p + "extra_length", "length code 63 and its extra byte"},
                {p + "longest_copy", "a copy of " + std::to_string(shortest + 63 + 255) + " bytes, the longest"},
                {p + "farthest_distance", "a copy from " + std::to_string(window) + " bytes back, the farthest"},
                {p + "overlapping_copy", "a copy longer than its distance"},
                {p + "copy_into_zeros", "a copy reaching back before the data (reads zeros)"},
                {p + "one_bit_code", "a tree with a code of 1 bit"},
                {p + "code_16_bits", "a tree with codes of 16 bits, the longest"},
                {p + "ends_on_byte", "the last code ends at the end of the last byte"},
                {p + "ends_on_partial_byte", "the last byte is only partly used (zero padding bits)"},
            });
    }
    list.push_back({"encrypt.check_crc",
                    "encrypted (flag bit 0), no data descriptor: the header's check byte is the CRC-32's high byte"});
    list.push_back({"encrypt.check_time",
                    "encrypted with a data descriptor (flag bit 3): the check byte is the DOS time's high byte"});
    // Covers methods 0 to 5 only, the ones ENCRYPT.ZIP holds; no encrypted imploded entry is asked
    // for.
    for (unsigned m = 0; m <= 5; ++m)
        list.push_back({"encrypt.method_" + std::to_string(m), "method " + std::to_string(m) + " encrypted"});
    return list;
}

// A file that can't be opened gives empty bytes, the same as an empty file. That is why main tests
// for a regular file before it compares expected contents: a missing file would otherwise pass for
// an empty entry.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One entry as the archive stores it. The numbers come from the central header, and `data` holds
// exactly `compressed` bytes, which for an encrypted entry still include its 12-byte header.
// `time` is kept because the check byte of an entry with a data descriptor is taken from it.
struct Entry {
    std::string name;
    unsigned method = 0;
    unsigned flags = 0;
    unsigned time = 0;
    uint32_t crc = 0;
    uint32_t compressed = 0;
    uint32_t size = 0;
    Bytes data;
};

struct Archive {
    // Empty when the whole archive was read. Otherwise the other members may be only partly
    // filled, and main uses none of them.
    std::string error;
    uint32_t first_offset = 0;  // where the first local header lies
    Bytes comment;
    std::vector<Entry> entries;
};

// Walks the archive from its end: end record, central headers, then each local header and its
// data. It stops at the first disagreement with a message in `error`. Each bound is tested before
// the bytes behind it are read, so the order of the conditions matters.
Archive read_archive(const Bytes& z) {
    Archive a;
    if (z.size() < 22) {
        a.error = "shorter than an end record";
        return a;
    }
    // The end record is 22 bytes plus a comment of unknown length, so the search starts at the
    // last place it could begin and steps back a byte at a time. The size test above keeps this
    // subtraction from wrapping, and the test for 0 does the same for the decrement.
    size_t end = z.size() - 22;
    while (le32(z, end) != 0x06054B50u) {
        if (end == 0) {
            a.error = "no end record";
            return a;
        }
        --end;
    }
    unsigned count = le16(z, end + 10);
    uint32_t cd = le32(z, end + 16);
    unsigned comment_length = le16(z, end + 20);
    // The comment must end exactly at the end of the file. Bytes added behind the archive are
    // refused, and so is a signature match whose length field doesn't fit; the search does not go
    // on to an earlier match.
    if (end + 22 + comment_length != z.size()) {
        a.error = "end record comment does not reach the end of the file";
        return a;
    }
    a.comment.assign(z.begin() + static_cast<long>(end + 22), z.end());
    // Starts at the central directory and is lowered to the smallest local offset seen, so the
    // entries need not lie in directory order. An archive without entries keeps the directory's
    // offset.
    a.first_offset = cd;
    size_t at = cd;
    for (unsigned i = 0; i < count; ++i) {
        // Offsets are used as they stand, counted from the start of the file even behind a
        // self-extractor stub. The 46 fixed bytes must end before the end record; only then is the
        // signature read.
        if (at + 46 > end || le32(z, at) != 0x02014B50u) {
            a.error = "central header " + std::to_string(i) + " missing";
            return a;
        }
        Entry e;
        e.method = le16(z, at + 10);
        e.flags = le16(z, at + 8);
        e.time = le16(z, at + 12);
        e.crc = le32(z, at + 16);
        e.compressed = le32(z, at + 20);
        e.size = le32(z, at + 24);
        unsigned n = le16(z, at + 28), x = le16(z, at + 30), c = le16(z, at + 32);
        uint32_t local = le32(z, at + 42);
        if (at + 46 + n + x + c > end) {
            a.error = "central header " + std::to_string(i) + " runs into the end record";
            return a;
        }
        e.name.assign(reinterpret_cast<const char*>(&z[at + 46]), n);
        at += 46 + n + x + c;
        a.first_offset = std::min(a.first_offset, local);
        // The ull constant makes the sum 64 bits wide, so an offset close to 4 GiB can't wrap
        // around and pass the test.
        if (local + 30ull > z.size() || le32(z, local) != 0x04034B50u) {
            a.error = e.name + ": no local header at its offset";
            return a;
        }
        unsigned ln = le16(z, local + 26), lx = le16(z, local + 28);
        if (local + 30ull + ln > z.size()) {
            a.error = e.name + ": local header cut short";
            return a;
        }
        std::string lname(reinterpret_cast<const char*>(&z[local + 30]), ln);
        // The sizes and the CRC-32 are compared whatever the flags say. An entry with a data
        // descriptor must therefore carry its real values in the local header as well; zeros there
        // would count as a difference.
        if (lname != e.name || le16(z, local + 8) != e.method || le32(z, local + 14) != e.crc ||
            le32(z, local + 18) != e.compressed || le32(z, local + 22) != e.size) {
            a.error = e.name + ": local header differs from the central header";
            return a;
        }
        // The extra field's length is taken from the local header, since it may differ from the
        // central one. A data descriptor behind the data is neither read nor checked.
        size_t data = local + 30ull + ln + lx;
        if (data + e.compressed > z.size()) {
            a.error = e.name + ": data runs past the end of the file";
            return a;
        }
        e.data.assign(z.begin() + static_cast<long>(data), z.begin() + static_cast<long>(data + e.compressed));
        a.entries.push_back(std::move(e));
    }
    return a;
}

// Decodes one entry and lists the corners it reaches.
bool decode(const Entry& e, Bytes& out, std::vector<std::string>& corners, std::string& error) {
    if (e.method == 0) {
        out = e.data;
        corners.push_back("stored");
        if (e.size == 0) corners.push_back("stored.empty");
        if (e.size == 1) corners.push_back("stored.one_byte");
        return true;
    }
    if (e.method == 1) {
        UnshrinkResult u = unshrink(e.data, e.size);
        if (!u.ok) {
            error = "unshrink: " + u.error;
            return false;
        }
        // The caps are told apart by the stream walk; everything else comes
        // from the decoder's own counts, and the two must agree.
        const ShrinkStats& c = u.stats;
        // A second, separate pass over the same codes. It supplies the two kinds of cap, which the
        // decoder's counts don't tell apart, and its other results serve as a cross-check on the
        // decoder.
        ShrinkShape s = shrink_shape(e.data);
        if (!s.ok) {
            error = "stream walk: " + s.error;
            return false;
        }
        if (s.partial_clears != c.partial_clears || s.final_code_size != c.final_code_size ||
            s.final_code_grows != c.growth_before_final_code || s.capped_clears != c.clears_in_capped_dictionary ||
            s.self_prefixed != c.self_prefixed_codes) {
            error = "the decoder's counts and the stream walk disagree";
            return false;
        }
        // Only the output is moved out of `u`; `c` refers to its counts, which are still read
        // below.
        out = std::move(u.output);
        for (unsigned n = 9; n <= 13; ++n)
            if (c.codes_of_size[n]) corners.push_back("shrink.codes_" + std::to_string(n));
        // Code sizes only grow, so the last one tells of every growth before it: a stream ending
        // in 11-bit codes has grown from 9 and from 10.
        for (unsigned n = 9; n <= 12; ++n)
            if (c.final_code_size > n) corners.push_back("shrink.growth_from_" + std::to_string(n));
        if (s.first_check_caps) corners.push_back("shrink.cap_first_check");
        if (s.growth_caps) corners.push_back("shrink.cap_at_growth");
        if (c.partial_clears == 1) corners.push_back("shrink.one_clear");
        if (c.partial_clears >= 3) corners.push_back("shrink.many_clears");
        if (c.clears_in_capped_dictionary) corners.push_back("shrink.capped_clear");
        if (c.freed_prefix_after_clear) corners.push_back("shrink.current_code_freed");
        if (c.self_prefixed_codes) corners.push_back("shrink.self_prefixed");
        if (c.clears_with_leaf_above_last) corners.push_back("shrink.unzip_parts");
        if (c.unzip_misreads) corners.push_back("shrink.unzip_misreads");
        if (c.growth_before_final_code) corners.push_back("shrink.final_code_grows");
        // Without the test for empty data, a stream of 0 bytes would count as whole blocks, as 0 %
        // 1024 is 0.
        if (c.trailing_bits == 0 && !e.data.empty() && e.data.size() % 1024 == 0)
            corners.push_back("shrink.ends_on_block");
        if (c.trailing_bits > 0) corners.push_back("shrink.ends_on_partial_byte");
        return true;
    }
    if (e.method >= 2 && e.method <= 5) {
        // Methods 2 to 5 are factors 1 to 4.
        int f = static_cast<int>(e.method) - 1;
        UnreduceResult u = unreduce(e.data, f, e.size);
        if (!u.ok) {
            error = "unreduce: " + u.error;
            return false;
        }
        out = std::move(u.output);
        std::string p = "reduce.f" + std::to_string(f) + ".";
        corners.push_back(p + "used");
        if (u.escaped_144s) corners.push_back(p + "escaped_144");
        if (u.short_matches) corners.push_back(p + "short_length");
        if (u.long_matches) corners.push_back(p + "long_length");
        if (u.longest_match == (255u >> f) + 258) corners.push_back(p + "longest_match");
        if (u.farthest_distance == (256u << f)) corners.push_back(p + "farthest_distance");
        if (u.copies_into_zeros) corners.push_back(p + "copy_into_zeros");
        if (u.overlapping_copies) corners.push_back(p + "overlapping_copy");
        // Many of the rows have sets of the same size. Gathering the sizes in a set pushes each
        // corner once per entry, so that the manifest's number counts entries and not rows.
        std::set<size_t> sizes;
        for (const auto& set : u.sets) sizes.insert(set.size());
        for (size_t n : sizes) corners.push_back("reduce.set_size_" + std::to_string(n));
        return true;
    }
    if (e.method == 6) {
        ImplodeStats st;
        ByteSource in = memory_source(e.data.data(), e.data.size());
        // The sink appends to `out`, where the other methods replace it, so the caller must pass
        // an empty buffer. main makes a new one for each entry.
        ByteSink sink{[](void* to, const uint8_t* d, size_t n) {
                          static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), d, d + n);
                          return true;
                      },
                      &out};
        // The window and the number of trees are not in the data itself: flag bits 1 and 2 say
        // which, so decrypt must leave them as they are.
        DecodeOutcome d = unimplode_stream(in, static_cast<uint16_t>(e.flags), e.size, sink, &st);
        if (d.status != DecodeStatus::ok) {
            error = "unimplode: " + d.error;
            return false;
        }
        const std::string p =
            std::string("implode.") + (st.big_window ? "8k" : "4k") + (st.literal_tree ? "3" : "2") + ".";
        const unsigned shortest = st.literal_tree ? 3 : 2, window = st.big_window ? 8192 : 4096;
        corners.push_back(p + "used");
        if (e.size == 0) corners.push_back(p + "empty");
        if (e.size == 1) corners.push_back(p + "one_token");
        if (st.shortest_copy == shortest) corners.push_back(p + "shortest_copy");
        if (st.extra_length_bytes) corners.push_back(p + "extra_length");
        if (st.longest_copy == shortest + 63 + 255) corners.push_back(p + "longest_copy");
        if (st.farthest_distance == window) corners.push_back(p + "farthest_distance");
        if (st.overlapping_copies) corners.push_back(p + "overlapping_copy");
        if (st.copies_into_zeros) corners.push_back(p + "copy_into_zeros");
        if (st.shortest_code == 1) corners.push_back(p + "one_bit_code");
        if (st.longest_code == 16) corners.push_back(p + "code_16_bits");
        // An empty file has no last code that could end on a byte boundary, so it is left out
        // here.
        if (e.size > 0 && st.trailing_bits == 0) corners.push_back(p + "ends_on_byte");
        if (st.trailing_bits > 0) corners.push_back(p + "ends_on_partial_byte");
        return true;
    }
    error = "method " + std::to_string(e.method) + " is not in the corpus";
    return false;
}

// The password of every encrypted entry of the corpus (ENCRYPT.ZIP).
const char* const kPassword = "hoardex corpus";

// An encrypted entry's data decrypted with the corpus password, its check
// byte checked and its 12-byte header taken off; any other entry as it is.
bool decrypt(const Entry& e, Entry& plain, std::vector<std::string>& corners, std::string& error) {
    // The caller's entry stays untouched, because main still needs its original flags and sizes
    // for the manifest line.
    plain = e;
    if (!(e.flags & 1)) return true;
    if (e.data.size() < 12) {
        error = "encrypted, yet shorter than its 12-byte header";
        return false;
    }
    Bytes all = reference_decrypt(kPassword, e.data);
    const bool descriptor = e.flags & 8;
    // The header's last byte is the check byte. For an entry dated 13:37:00 with a descriptor, the
    // time word is 13 << 11 | 37 << 5 = 0x6CA0, so the byte must be 0x6C; without a descriptor it
    // is the top byte of the CRC-32.
    if (all[11] != (descriptor ? e.time >> 8 : e.crc >> 24)) {
        error = "the encryption header's check byte is wrong";
        return false;
    }
    plain.data.assign(all.begin() + 12, all.end());
    plain.compressed = static_cast<uint32_t>(plain.data.size());
    plain.flags &= ~1u;
    // Pushed before the entry is decoded, but main counts an entry's corners only when all its
    // checks have passed.
    corners.push_back(descriptor ? "encrypt.check_time" : "encrypt.check_crc");
    corners.push_back("encrypt.method_" + std::to_string(e.method));
    return true;
}

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : ",") + p;
    // The dash keeps the last column of a manifest line from being empty.
    return s.empty() ? "-" : s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: conformance_manifest CORPUS-DIRECTORY\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<fs::path> archives;
    for (const auto& d : fs::directory_iterator(dir))
        if (d.path().extension() == ".ZIP") archives.push_back(d.path());
    // The order of a directory listing is unspecified; sorting makes the manifest the same on
    // every run.
    std::sort(archives.begin(), archives.end());
    if (archives.empty()) {
        std::fprintf(stderr, "conformance_manifest: no archives in %s\n", argv[1]);
        return 1;
    }

    int failures = 0;
    std::map<std::string, unsigned> reached;
    std::set<fs::path> expected_seen;
    std::string entry_lines, archive_lines;
    char line[512];
    for (const fs::path& path : archives) {
        const std::string arch = path.filename().string();
        Archive a = read_archive(read_all(path));
        if (!a.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", arch.c_str(), a.error.c_str());
            ++failures;
            // The archive's expected files have not been noted as seen at this point, so each of
            // them is also reported as belonging to no entry.
            continue;
        }
        std::vector<std::string> archive_corners;
        if (!a.comment.empty()) archive_corners.push_back("archive.comment");
        if (a.first_offset > 0) archive_corners.push_back("archive.sfx_prefix");
        for (const auto& c : archive_corners) ++reached[c];
        std::snprintf(line, sizeof line, "%s\t%zu\t%u\t%zu\t", arch.c_str(), a.entries.size(), a.first_offset,
                      a.comment.size());
        archive_lines += line + join(archive_corners) + "\n";

        for (const Entry& e : a.entries) {
            Entry plain;
            Bytes out;
            std::vector<std::string> corners;
            std::string error;
            const fs::path expected_path = dir / "expected" / path.stem() / e.name;
            // Noted before decoding, so that an entry that fails is not reported a second time as
            // a left-over file.
            expected_seen.insert(expected_path);
            // The empty branch is deliberate: decrypt or decode has already set `error`. The
            // checks after it run only on decoded data, and decode is not called when decrypt
            // fails.
            if (!decrypt(e, plain, corners, error) || !decode(plain, out, corners, error)) {
            } else if (out.size() != e.size || reference_crc32(out) != e.crc) {
                error = "size or CRC-32 differs from the headers";
            } else if (!fs::is_regular_file(expected_path)) {
                error = "no expected contents at " + expected_path.string();
            } else if (read_all(expected_path) != out) {
                error = "contents differ from " + expected_path.string();
            }
            if (!error.empty()) {
                std::fprintf(stderr, "%s %s: %s\n", arch.c_str(), e.name.c_str(), error.c_str());
                ++failures;
                continue;
            }
            for (const auto& c : corners) ++reached[c];
            // For imploded entries this column shows flag bits 1 and 2 as a number: "flags-6" is
            // the 8 kB window with three trees, "flags-4" the 4 kB window with three.
            std::string factor = e.method >= 2 && e.method <= 5 ? std::to_string(e.method - 1)
                                 : e.method == 6                ? "flags-" + std::to_string(e.flags & 6)
                                                                : "-";
            // Written from `e`, not `plain`, so the compressed size of an encrypted entry includes
            // its 12-byte header, as in the archive.
            std::snprintf(line, sizeof line, "%s\t%s\t%u\t%s\t%u\t%u\t%08x\t%s\t", arch.c_str(), e.name.c_str(),
                          e.method, factor.c_str(), e.compressed, e.size, e.crc, sha256_hex(out).c_str());
            entry_lines += line + join(corners) + "\n";
        }
    }
    // The iterator throws on a directory that doesn't exist, hence the test. Paths are compared as
    // text, which works because both sides are built from the same `dir / "expected"`.
    if (fs::is_directory(dir / "expected"))
        for (const auto& d : fs::recursive_directory_iterator(dir / "expected"))
            if (d.is_regular_file() && !expected_seen.count(d.path())) {
                std::fprintf(stderr, "%s: expected contents of no entry\n", d.path().c_str());
                ++failures;
            }

    std::string corner_lines;
    for (const Corner& c : required_corners()) {
        // Counts entries, except for the archive.* corners, which are counted once per archive.
        unsigned n = reached.count(c.name) ? reached[c.name] : 0;
        std::snprintf(line, sizeof line, "%s\t%u\t", c.name.c_str(), n);
        corner_lines += line + c.meaning + "\n";
        if (n == 0) {
            std::fprintf(stderr, "corner reached by no entry: %s (%s)\n", c.name.c_str(), c.meaning.c_str());
            ++failures;
        }
    }

    // The manifest is written even after failures, without lines for the entries and archives that
    // failed. Whether the corpus passed is told by the exit status, not by the presence of this
    // file.
    std::ofstream m(dir / "MANIFEST.TXT", std::ios::binary);
    m << "# The conformance corpus made by hoardex (CRAFTED.ZIP by the corpus generator: reduced shapes hoardex\n"
         "# never writes; IMPLODE.ZIP by the tests' implode encoder: method 6 in every form; ENCRYPT.ZIP by the\n"
         "# generator: each method encrypted, without and with a data descriptor).  Expected contents: "
         "expected/ARCHIVE-STEM/NAME.\n"
         "# Password of the encrypted entries (corners encrypt.*): "
      << kPassword
      << "\n"
         "# Entries: archive, name, method, factor, compressed size, size, CRC-32, SHA-256, corners.\n"
      << entry_lines
      << "# Archives: archive, entries, offset of the first entry (prefix bytes), comment length, corners.\n"
      << archive_lines << "# Corners: name, entries that reach it, meaning.\n"
      << corner_lines;
    m.close();
    if (failures) {
        std::fprintf(stderr, "conformance_manifest: %d problems\n", failures);
        return 1;
    }
    std::printf("conformance_manifest: %zu archives, every entry decoded and matched, every corner reached\n",
                archives.size());
    return 0;
}
