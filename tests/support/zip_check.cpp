/*
 * Checks a ZIP archive by parsing its directory and local headers, decoding each entry, comparing
 * size and CRC, and then letting other programs extract the same entries. check_archive drives
 * this: read_zip must succeed before an entry is decoded, and the content from decode_entry
 * becomes the expected result for the later readers. Findings are gathered as text in one problems
 * list, and an empty list means that no check failed. The parser accepts only a strict layout,
 * with the directory ending exactly at the end record.
 */
#include "tests/support/zip_check.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>

#include "tests/decoders/unreduce.h"
#include "tests/decoders/unshrink.h"
#include "tests/support/bytes_le.h"

ZipArchive read_zip(const Bytes& f) {
    ZipArchive z;
    if (f.size() < 22) {
        z.error = "shorter than an end record";
        return z;
    }
    // The last record whose comment reaches the end of the file and whose
    // directory ends right in front of it; a record inside the comment
    // (a comment holding the bytes of one) is passed over.
    size_t end = f.size() - 22;
    size_t loose = SIZE_MAX;  // the last record that only reaches the end
    for (;;) {
        if (le32(f, end) == 0x06054B50 && end + 22 + le16(f, end + 20) == f.size()) {
            // Widened to 64 bits so that an offset such as 0xFFFFFFFF cannot wrap round to a sum
            // that matches.
            if (uint64_t{le32(f, end + 16)} + le32(f, end + 12) == end) break;
            if (loose == SIZE_MAX) loose = end;
        }
        // A comment has at most 65,535 bytes, so a record farther back could not reach the end of
        // the file.
        if (end == 0 || f.size() - end > 22 + 65535) {
            if (loose == SIZE_MAX) {
                z.error = "no end record";
                return z;
            }
            // Taking this record still ends in an error, because the check after the loop repeats
            // the test it failed; but the caller then gets the precise message and the offsets
            // instead of "no end record".
            end = loose;
            break;
        }
        --end;
    }
    z.end_offset = end;
    uint16_t total = le16(f, end + 10);
    z.central_size = le32(f, end + 12);
    z.central_offset = le32(f, end + 16);
    z.comment.assign(f.begin() + static_cast<long>(end) + 22, f.end());
    // This error does not stop the parse: entries are still read, but the non-empty error keeps ok
    // false at the end.
    if (le16(f, end + 8) != total) z.error = "entries on this disk differ from the total";
    if (uint64_t{z.central_offset} + z.central_size != end) {
        z.error = "central directory does not end at the end record";
        return z;
    }
    size_t at = z.central_offset;
    for (uint16_t i = 0; i < total; ++i) {
        // The range test comes first, since the signature may be read only when a whole 46-byte
        // header fits in front of the end record.
        if (at + 46 > end || le32(f, at) != 0x02014B50) {
            z.error = "bad central header " + std::to_string(i);
            return z;
        }
        ZipEntry e;
        e.version_made_by = le16(f, at + 4);
        e.version_needed = le16(f, at + 6);
        e.flags = le16(f, at + 8);
        e.method = le16(f, at + 10);
        e.time = le16(f, at + 12);
        e.date = le16(f, at + 14);
        e.crc = le32(f, at + 16);
        e.compressed_size = le32(f, at + 20);
        e.uncompressed_size = le32(f, at + 24);
        uint16_t n = le16(f, at + 28), m = le16(f, at + 30), k = le16(f, at + 32);
        e.disk_start = le16(f, at + 34);
        e.internal_attributes = le16(f, at + 36);
        e.external_attributes = le32(f, at + 38);
        e.local_offset = le32(f, at + 42);
        if (at + 46 + n + m + k > end) {
            z.error = "central header runs past the directory";
            return z;
        }
        e.name.assign(f.begin() + static_cast<long>(at) + 46, f.begin() + static_cast<long>(at) + 46 + n);
        e.extra.assign(f.begin() + static_cast<long>(at) + 46 + n, f.begin() + static_cast<long>(at) + 46 + n + m);
        e.comment.assign(f.begin() + static_cast<long>(at) + 46 + n + m,
                         f.begin() + static_cast<long>(at) + 46 + n + m + k);
        at += 46 + n + m + k;
        size_t lo = e.local_offset;
        if (lo + 30 > z.central_offset || le32(f, lo) != 0x04034B50) {
            z.error = "no local header for " + e.name;
            return z;
        }
        e.local_header.assign(f.begin() + static_cast<long>(lo), f.begin() + static_cast<long>(lo) + 30);
        // The local header's own lengths are used, as its extra field may differ in length from
        // the central one. For A.TXT at 0 without an extra field the data starts at 30 + 5 = 35.
        size_t data = lo + 30 + le16(f, lo + 26) + le16(f, lo + 28);
        if (data + e.compressed_size > z.central_offset) {
            z.error = "data of " + e.name + " runs into the central directory";
            return z;
        }
        e.data.assign(f.begin() + static_cast<long>(data), f.begin() + static_cast<long>(data + e.compressed_size));
        z.entries.push_back(std::move(e));
    }
    // Bytes left over mean that the count is too low: with two 51-byte headers but a count of 1,
    // at stops 51 bytes short of end.
    if (at != end) {
        z.error = "central directory size does not match its headers";
        return z;
    }
    z.ok = z.error.empty();
    return z;
}

ZipArchive read_zip_file(const std::string& path) { return read_zip(read_file(path)); }

DecodedEntry decode_entry(const ZipEntry& e) {
    DecodedEntry d;
    if (e.method == 0) {
        d.content = e.data;
    } else if (e.method == 1) {
        UnshrinkResult r = unshrink(e.data, e.uncompressed_size);
        if (!r.ok) {
            d.error = "unshrink: " + r.error;
            return d;
        }
        d.content = r.output;
        d.unzip_can_read = !r.unzip_rejects;
        d.unar_can_read = r.partial_clears == 0;
    } else if (e.method >= 2 && e.method <= 5) {
        // Methods 2 to 5 are Reduce with factors 1 to 4, hence the subtraction.
        UnreduceResult r = unreduce(e.data, e.method - 1, e.uncompressed_size);
        if (!r.ok) {
            d.error = "unreduce: " + r.error;
            return d;
        }
        d.content = r.output;
        d.unzip_can_read = false;
        d.unar_can_read = false;
    } else {
        d.error = "method " + std::to_string(e.method) + " is not the archiver's";
        return d;
    }
    // The stored, unshrunk and unreduced paths meet here, so each is held to the directory's size
    // and then to its CRC.
    if (d.content.size() != e.uncompressed_size) {
        d.error = "size " + std::to_string(d.content.size()) + " instead of " + std::to_string(e.uncompressed_size);
        return d;
    }
    if (reference_crc32(d.content) != e.crc) {
        d.error = "CRC mismatch";
        return d;
    }
    d.ok = true;
    return d;
}

namespace {

void check_local_header(const ZipEntry& e, std::vector<std::string>& problems) {
    // The local header repeats the central directory's values.
    const Bytes& h = e.local_header;
    // The local fields lie two bytes lower than the central ones, which start with the version
    // made by. Name and extra field are compared by length only. An entry whose local header has
    // zeros for CRC and sizes is reported, even if a descriptor follows its data.
    if (le16(h, 4) != e.version_needed || le16(h, 6) != e.flags || le16(h, 8) != e.method || le16(h, 10) != e.time ||
        le16(h, 12) != e.date || le32(h, 14) != e.crc || le32(h, 18) != e.compressed_size ||
        le32(h, 22) != e.uncompressed_size || le16(h, 26) != e.name.size() || le16(h, 28) != e.extra.size())
        problems.push_back(e.name + ": local header differs from the central directory");
}

// Extracts the named entries with one outside reader into a fresh directory
// and compares each file with the decoded content.
void check_with_reader(const std::string& reader, const std::string& path, const std::vector<const ZipEntry*>& entries,
                       const std::map<std::string, Bytes>& expected, std::vector<std::string>& problems) {
    // Without names the command would ask the reader for the whole archive, including entries it
    // was not chosen for.
    if (entries.empty()) return;
    ScratchDir out;
    std::string names;
    for (const ZipEntry* e : entries) names += " " + shell_quote(e->name);
    std::string command;
    // The switches make each reader overwrite without asking, as standard input is /dev/null, and
    // -D keeps unar from adding a directory of its own, which would move the files away from where
    // they are looked for.
    if (reader == "unzip")
        command = "unzip -qq -o " + shell_quote(path) + names + " -d " + shell_quote(out.path);
    else if (reader == "7zz")
        command = "7zz x -y -bd -bso0 -o" + shell_quote(out.path) + " " + shell_quote(path) + names;
    else
        command = "unar -q -f -D -o " + shell_quote(out.path) + " " + shell_quote(path) + names;
    RunResult r = run_command(command);
    if (r.exit_code != 0) {
        // check_archive recognises a crash of unar by the start of this text, so its wording must
        // change in both places.
        problems.push_back(reader + " failed (" + std::to_string(r.exit_code) + "): " + r.output.substr(0, 400));
        return;
    }
    for (const ZipEntry* e : entries) {
        if (!e->name.empty() && e->name.back() == '/') continue;
        Bytes got = read_file(out.file(e->name));
        // read_file gives empty bytes for a missing file too, so existence is tested first;
        // otherwise a missing empty entry would pass.
        if (!file_exists(out.file(e->name)))
            problems.push_back(reader + " did not extract " + e->name);
        else if (got != expected.at(e->name))
            problems.push_back(reader + " extracted " + e->name + " differently");
    }
}

// unhoard tests the whole archive, then extracts it into a fresh directory;
// each file must match the decoded content.  Names it would have to change
// to keep them inside the directory, and repeated names, make it skip
// entries (exit code 1); every other outcome must be complete success.
void check_with_unhoard(const std::string& path, const ZipArchive& z, const std::map<std::string, Bytes>& expected,
                        std::vector<std::string>& problems) {
    RunResult t = run_command(shell_quote(UNHOARD_BIN) + " -t " + shell_quote(path));
    if (t.exit_code != 0)
        problems.push_back("unhoard -t failed (" + std::to_string(t.exit_code) + "): " + t.output.substr(0, 400));
    bool may_skip = false;
    std::map<std::string, int> seen;
    for (const ZipEntry& e : z.entries) {
        // These conditions only permit exit code 1, they do not demand it. The test for dots is
        // broad: A..B counts as well as a real step upwards.
        if (++seen[e.name] > 1) may_skip = true;
        if (e.name.find("..") != std::string::npos || e.name.find('\\') != std::string::npos ||
            e.name.find(':') != std::string::npos || (!e.name.empty() && e.name[0] == '/'))
            may_skip = true;
    }
    ScratchDir out;
    RunResult x = run_command(shell_quote(UNHOARD_BIN) + " -d " + shell_quote(out.path) + " " + shell_quote(path));
    if (x.exit_code != 0 && !(may_skip && x.exit_code == 1)) {
        problems.push_back("unhoard failed to extract (" + std::to_string(x.exit_code) +
                           "): " + x.output.substr(0, 400));
        return;
    }
    // A repeated name is still compared, and against its first entry, as check_archive keeps only
    // that one's content. The empty test must come first, since back() and [0] look at a
    // character.
    for (const auto& [name, content] : expected) {
        if (name.empty() || name.back() == '/' || name[0] == '/' || name.find("..") != std::string::npos ||
            name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
            continue;
        if (!file_exists(out.file(name)))
            problems.push_back("unhoard did not extract " + name);
        else if (read_file(out.file(name)) != content)
            problems.push_back("unhoard extracted " + name + " differently");
    }
}

}  // namespace

std::vector<std::string> check_archive(const std::string& path, bool oracles) {
    std::vector<std::string> problems;
    ZipArchive z = read_zip_file(path);
    if (!z.ok) {
        problems.push_back("archive: " + z.error);
        return problems;
    }
    std::map<std::string, Bytes> content;
    std::vector<const ZipEntry*> for_unzip, for_7zz, for_unar;
    for (const ZipEntry& e : z.entries) {
        check_local_header(e, problems);
        DecodedEntry d = decode_entry(e);
        if (!d.ok) {
            problems.push_back(e.name + ": " + d.error);
            continue;
        }
        if (content.count(e.name)) continue;  // readers can't tell duplicates apart
        content[e.name] = d.content;
        // Reduced entries go to none of the three outside readers, so only decode_entry and
        // unhoard check them.
        if (e.method <= 1) for_7zz.push_back(&e);
        if (e.method <= 1 && d.unzip_can_read) for_unzip.push_back(&e);
        if (e.method <= 1 && d.unar_can_read) for_unar.push_back(&e);
    }
    if (!oracles) return problems;
    check_with_unhoard(path, z, content, problems);
    for (const char* reader : {"unzip", "7zz", "unar"}) {
        if (!have_tool(reader)) {
            if (in_ci()) problems.push_back(std::string("required test tool missing: ") + reader);
            continue;
        }
        const auto& list = std::string(reader) == "unzip" ? for_unzip
                           : std::string(reader) == "7zz" ? for_7zz
                                                          : for_unar;
        if (std::string(reader) == "unar") {
            // unar 1.10 crashes on many sound archives that hold a shrunk
            // stream followed by other bytes than the central directory (an
            // archive comment, or a stored entry and another shrunk one).
            // When it crashes, it reads each entry from an archive of its own.
            std::vector<std::string> whole;
            check_with_reader(reader, path, list, content, whole);
            // 139 is 128 + 11, SIGSEGV, and rfind with position 0 tests only the start of the
            // text. Any other failure of unar is reported as it is, while a crash report is
            // dropped and the entries are tried one by one.
            bool crashed = !whole.empty() && whole[0].rfind("unar failed (139)", 0) == 0;
            if (!crashed) {
                problems.insert(problems.end(), whole.begin(), whole.end());
                continue;
            }
            for (const ZipEntry* e : list) {
                ScratchDir alone;
                std::string one = alone.file("ONE.ZIP");
                // The compressed bytes are reused unchanged, and the decoded content supplies size
                // and CRC. Keeping the name lets the same expected content be looked up.
                write_file(one, wrap_in_zip(e->name, e->method, e->data, content[e->name]));
                check_with_reader(reader, one, {e}, content, problems);
            }
            continue;
        }
        check_with_reader(reader, path, list, content, problems);
    }
    return problems;
}

std::string join_problems(const std::vector<std::string>& problems) {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
}
