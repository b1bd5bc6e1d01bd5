// The corpus inputs.  Each fixture names the corner it is built for; the
// manifest tool checks on the archives that the corner is really reached.
// Lengths and seeds marked "found by search" were picked by trying nearby
// values until the stream showed the shape.
#include "tests/conformance/inputs.h"

#include <cstring>

#include "tests/support/bit_pack.h"
#include "tests/support/implode_cases.h"
#include "tests/support/zip_build.h"
#include "tests/support/zip_crypto_reference.h"

namespace {

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Every match shape of reduce at factor f that hoardex writes: a start of
// zeros (copies from before the data), text with short and long
// repeats, literal 144s, a run long enough for the longest copy, and a
// random block repeated at exactly the farthest distance.
Bytes reduce_tokens(int f) {
    Bytes b(1000, 0);
    append(b, text_block(6000, 40 + static_cast<uint32_t>(f)));
    for (int i = 0; i < 40; ++i) {
        b.push_back(144);
        b.push_back(static_cast<uint8_t>('a' + i % 26));
        b.push_back(static_cast<uint8_t>(i));
    }
    append(b, Bytes(3000, 'A'));
    const size_t window = size_t{256} << f;
    Bytes r = random_block(window, 50 + static_cast<uint32_t>(f));
    append(b, r);
    append(b, r);
    append(b, text_block(3000, 60 + static_cast<uint32_t>(f)));
    return b;
}

// Byte value 0x20 + k is followed by k different bytes (1 to 32 of them),
// in turn, so that its follower set has k members (or k + 1 where a copy
// starts after it); the leads come in an order that rarely repeats four
// bytes, and the followers come from 0xA0 up, never 144.
Bytes reduce_followers(int f) {
    Xorshift32 x{0x9E3779B9u + static_cast<uint32_t>(f)};
    unsigned turn[33] = {};
    Bytes b;
    for (int i = 0; i < 60000; ++i) {
        unsigned k = 1 + x.next() % 32;
        // Factor 2 takes the followers at random, the others in turn: between
        // them they give every set size the writer can choose.
        unsigned j = f == 2 ? x.next() % k : turn[k]++ % k;
        b.push_back(static_cast<uint8_t>(0x20 + k));
        b.push_back(static_cast<uint8_t>(0xA0 + (k * 3 + j) % 96));
    }
    b.push_back(0x20);  // its row is empty: the last byte follows nothing
    return b;
}

// A reduced stream of factor f written straight from the format, with
// shapes that hoardex never writes: follower sets of 9, 10 and 17 to 21
// members (the leads 'A' to 'G', each member then used through its index,
// and once a byte outside the set, written plain behind its flag), and
// copies longer than their distance, one in the short and one in the long
// length form.  `content` gets what it decodes to.
Bytes crafted_reduce(int f, Bytes& content) {
    const unsigned sizes[] = {9, 10, 17, 18, 19, 20, 21};
    std::vector<uint8_t> set[256];
    Bytes first;  // the first-stage stream
    for (unsigned i = 0; i < 7; ++i) {
        const uint8_t lead = static_cast<uint8_t>('A' + i);
        for (unsigned j = 0; j < sizes[i]; ++j) set[lead].push_back(static_cast<uint8_t>('a' + j));
        for (uint8_t member : set[lead]) {
            first.insert(first.end(), {lead, member});
            content.insert(content.end(), {lead, member});
        }
        first.insert(first.end(), {lead, '.'});
        content.insert(content.end(), {lead, '.'});
    }
    const unsigned mask = 0xFFu >> f;
    // "xy", then 12 bytes copied from 2 back: xyxy...
    first.insert(first.end(), {'x', 'y', 144, 12 - 3, 2 - 1});
    for (int k = 0; k < 14; ++k) content.push_back(k % 2 ? 'y' : 'x');
    // "z", then 200 bytes copied from 1 back, with the length's extra byte.
    first.insert(first.end(), {'z', 144, static_cast<uint8_t>(mask), static_cast<uint8_t>(200 - 3 - mask), 0});
    content.insert(content.end(), 201, 'z');

    BitPacker w;
    for (int n = 255; n >= 0; --n) {
        w.put(static_cast<unsigned>(set[n].size()), 6);
        for (uint8_t member : set[n]) w.put(member, 8);
    }
    uint8_t last = 0;
    for (uint8_t c : first) {
        const std::vector<uint8_t>& s = set[last];
        if (s.empty()) {
            w.put(c, 8);
        } else {
            size_t at = 0;
            while (at < s.size() && s[at] != c) ++at;
            if (at == s.size()) {
                w.put(1, 1);
                w.put(c, 8);
            } else {
                unsigned bits = 1;
                while ((1u << bits) < s.size()) ++bits;
                w.put(0, 1);
                w.put(static_cast<unsigned>(at), bits);
            }
        }
        last = c;
    }
    return w.finish();
}

}  // namespace

Bytes random_block(size_t n, uint32_t seed, unsigned alphabet) {
    Xorshift32 x{seed * 2654435761u + 1};
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>((x.next() >> 8) % alphabet);
    return b;
}

Bytes text_block(size_t n, uint32_t seed) {
    static const char* words[] = {
        "the",        "of",     "and",    "to",     "in",      "archive",  "file",     "entry",  "code",
        "dictionary", "reader", "stream", "byte",   "length",  "distance", "follower", "set",    "clear",
        "grows",      "is",     "a",      "with",   "that",    "for",      "each",     "method", "shrunk",
        "reduced",    "stored", "data",   "header", "central", "local",    "size",     "old",    "new"};
    const unsigned count = sizeof words / sizeof words[0];
    Xorshift32 x{seed * 2246822519u + 7};
    Bytes b;
    size_t column = 0;
    while (b.size() < n) {
        const char* w = words[(x.next() >> 4) % count];
        size_t len = std::strlen(w);
        if (column + len > 70) {
            b.push_back('\r');
            b.push_back('\n');
            column = 0;
        } else if (column > 0) {
            b.push_back(' ');
            ++column;
        }
        b.insert(b.end(), w, w + len);
        column += len;
    }
    b.resize(n);
    return b;
}

Bytes mixed_blocks(size_t n, uint32_t seed) {
    Xorshift32 x{12345 + seed * 7919};
    Bytes b;
    while (b.size() < n) {
        const unsigned kind = x.next() % 4;
        const unsigned len = 500 + x.next() % 20000;
        const uint32_t s = x.next();
        if (kind == 0) {
            append(b, text_block(len, s));
        } else if (kind == 1) {
            const unsigned alphabet = 2 + x.next() % 80;
            append(b, random_block(len, s, alphabet));
        } else if (kind == 2) {
            const Bytes r = random_block(50 + x.next() % 500, s);
            for (size_t k = 0; k < len; k += r.size()) append(b, r);
        } else {
            append(b, Bytes(len / 10, static_cast<uint8_t>(s)));
        }
    }
    return b;
}

namespace {

// The corpus archives made here date their entries 1 September 2025 and
// say version 1.0 made and needed, as hoardex does.
CraftEntry corpus_entry(const std::string& name, uint16_t method, uint16_t time, const Bytes& data,
                        const Bytes& content) {
    CraftEntry e = entry_of(name, method, data, content);
    e.time = time;
    e.date = dos_date(2025, 9, 1);
    return e;
}

}  // namespace

Bytes crafted_archive(std::vector<CorpusFile>& contents) {
    std::vector<CraftEntry> entries;
    for (int f = 1; f <= 4; ++f) {
        const std::string name = "FACTOR" + std::to_string(f) + ".BIN";
        Bytes content;
        const Bytes data = crafted_reduce(f, content);
        entries.push_back(corpus_entry(name, static_cast<uint16_t>(f + 1), dos_time(12, 0, 0), data, content));
        contents.push_back({"CRAFTED", "", name, content});
    }
    return craft_zip(entries);
}

Bytes implode_archive(std::vector<CorpusFile>& contents) {
    std::vector<CraftEntry> entries;
    for (const ImplodeCase& c : implode_cases()) {
        CraftEntry e = corpus_entry(c.name, 6, dos_time(12, 0, 0), c.stream.data, c.stream.content);
        e.flags = c.form.flags();
        entries.push_back(e);
        contents.push_back({"IMPLODE", "", c.name, c.stream.content});
    }
    return craft_zip(entries);
}

// A shrunk stream of nothing but 9-bit literal codes: valid, as the
// decoder's dictionary only grows and the stream never uses it.
Bytes literal_shrink(const Bytes& content) {
    BitPacker p;
    for (uint8_t b : content) p.put(b, 9);
    return p.finish();
}

Bytes encrypt_archive(std::vector<CorpusFile>& contents) {
    struct Plain {
        std::string stem;
        uint16_t method, flags;
        Bytes data, content;
    };
    std::vector<Plain> plain;
    const Bytes stored = text_block(700, 90);
    plain.push_back({"STORED", 0, 0, stored, stored});
    const Bytes shrunk = text_block(900, 91);
    plain.push_back({"SHRUNK", 1, 0, literal_shrink(shrunk), shrunk});
    for (int f = 1; f <= 4; ++f) {
        Bytes content;
        const Bytes data = crafted_reduce(f, content);
        plain.push_back({"REDUCE" + std::to_string(f), static_cast<uint16_t>(f + 1), 0, data, content});
    }
    std::vector<CraftEntry> entries;
    uint32_t seed = 1;
    for (const Plain& p : plain)
        for (bool descriptor : {false, true}) {
            const std::string name = p.stem + (descriptor ? ".DD" : ".BIN");
            // 13:37:00: the time's high byte (0x6C) is no CRC-32's by chance.
            CraftEntry e = corpus_entry(name, p.method, dos_time(13, 37, 0), p.data, p.content);
            e.flags = static_cast<uint16_t>(p.flags | 1 | (descriptor ? 8 : 0));
            e.needed = 20;
            Bytes header = random_block(12, 700 + seed++);
            header[10] = static_cast<uint8_t>(descriptor ? e.time : e.crc >> 16);
            header[11] = static_cast<uint8_t>(descriptor ? e.time >> 8 : e.crc >> 24);
            e.data = reference_encrypt(kCorpusPassword, header, p.data);
            e.compressed_size = static_cast<uint32_t>(e.data.size());
            if (descriptor)
                for (uint32_t v : {0x08074B50u, e.crc, e.compressed_size, e.uncompressed_size})
                    for (int k = 0; k < 4; ++k) e.data.push_back(static_cast<uint8_t>(v >> (8 * k)));
            entries.push_back(e);
            contents.push_back({"ENCRYPT", "", name, p.content});
        }
    return craft_zip(entries);
}

Bytes seed_archive() {
    Bytes stub(128, 0);
    const char* text = "MZ self-extractor stub of the conformance corpus\r\n";
    std::memcpy(stub.data(), text, std::strlen(text));
    const Bytes data = {'s', 'e', 'e', 'd', '\r', '\n'};
    return craft_zip_after(stub, {corpus_entry("SEED.TXT", 0, dos_time(0, 0, 0), data, data)});
}

std::vector<CorpusFile> corpus_files() {
    std::vector<CorpusFile> files;
    auto add = [&](std::string archive, std::string options, std::string name, Bytes data) {
        files.push_back({std::move(archive), std::move(options), std::move(name), std::move(data)});
    };

    // Stored entries (the archive also gets a comment).
    add("STORED", "", "EMPTY.DAT", {});
    add("STORED", "", "ONE.DAT", {'A'});
    add("STORED", "", "NOISE.BIN", random_block(3000, 1));

    // Shrunk entries.
    // Every code size with a growth at each, and many partial clears.
    add("SHRINK", "", "TEXT300K.TXT", text_block(300000, 1));
    // A small binary file that compresses badly at first (150 bytes of new
    // pairs, then the pair of code 384): its first check caps the
    // dictionary at 512 codes; then 8 byte values, recycled through many
    // partial clears.
    {
        Bytes d = de_bruijn_pairs();
        size_t m = 150;
        const size_t j = 384 - 257;  // the pair starting at j got code 384
        auto seen = [&](size_t len, uint8_t p, uint8_t q) {
            for (size_t i = 0; i + 1 < len; ++i)
                if (d[i] == p && d[i + 1] == q) return true;
            return false;
        };
        while (seen(m, d[m - 1], d[j])) ++m;
        Bytes b(d.begin(), d.begin() + static_cast<long>(m));
        b.push_back(d[j]);
        b.push_back(d[j + 1]);
        append(b, random_block(15000, 7, 8));
        add("SHRINK", "", "CAP512.BIN", b);
    }
    // 24,576 bytes or more, binary: good compression, then worse, so that
    // the ratio falls between two growths and caps the dictionary at 4,096.
    {
        Bytes b = random_block(5000, 4, 4);
        append(b, random_block(40000, 5, 64));
        add("SHRINK", "", "CAPGROW.BIN", b);
    }
    // A partial clear frees a leaf above the last code given: Debian's unzip
    // keeps it and reads the rest wrong (found by search).
    add("SHRINK", "", "UNZIPFIX.BIN", mixed_blocks(100000, 25));
    // The final code is the first of 512 or more: 256, 1 comes just before
    // it (found by search).
    {
        Bytes t = text_block(467, 80);
        add("SHRINK", "", "FINALGRO.TXT", t);
    }
    // The data ends exactly on a 1,024-byte block, with no padding bits
    // (found by search).
    add("SHRINK", "", "BLOCKEND.TXT", text_block(6318, 81));
    // The first code is written just as the dictionary is full: all codes
    // are leaves, the clear frees the current code too, and its pending pair
    // gets that very code, which thus names itself as its prefix.
    {
        Bytes d = de_bruijn_pairs();
        d.erase(d.begin());
        Bytes b(d.begin(), d.begin() + 7935);
        b.push_back(d[0]);
        b.push_back(d[1]);
        b.push_back(d[1]);
        append(b, text_block(20000, 9));
        add("SHRINK", "", "OWNPFX.BIN", b);
    }

    // Reduced entries, one archive per factor.
    for (int f = 1; f <= 4; ++f) {
        const std::string archive = "REDUCE" + std::to_string(f);
        add(archive, "-eB" + std::to_string(f), "TOKENS.BIN", reduce_tokens(f));
        add(archive, "-eB" + std::to_string(f), "FOLLOW.BIN", reduce_followers(f));
    }

    // Behind a self-extractor stub: one entry of each method.
    add("SFX", "", "README.TXT", text_block(5000, 70));
    add("SFX", "-eB4", "TABLE.BIN", random_block(9000, 71, 8));
    add("SFX", "", "ONE.DAT", {'Z'});
    return files;
}
