#include "tests/support/implode_cases.h"

#include <algorithm>

namespace {

std::vector<ImplodeToken> literals(const Bytes& b) {
    std::vector<ImplodeToken> t;
    for (uint8_t c : b) t.push_back(literal_token(c));
    return t;
}

// Every length and distance at its limits: a window's worth of noise, then
// copies of the shortest and longest lengths, of each length around the
// extra byte, from one byte back (overlapping) and from the whole window
// back, and from each side of the boundary of the plain low bits.
std::vector<ImplodeToken> limits(const ImplodeForm& f) {
    std::vector<ImplodeToken> t = literals(random_bytes(f.window(), 7001));
    const unsigned low = f.big_window ? 128 : 64;
    const unsigned lo = f.shortest(), hi = f.longest();
    for (ImplodeToken c : {copy_token(lo, 1), copy_token(hi, 1), copy_token(lo + 62, 2), copy_token(lo + 63, 3),
                           copy_token(lo + 64, low), copy_token(hi - 1, low + 1), copy_token(lo, f.window()),
                           copy_token(hi, f.window()), copy_token(lo + 1, f.window() - 1), copy_token(lo, low - 1)})
        t.push_back(c);
    t.push_back(literal_token(0x90));
    t.push_back(copy_token(hi, f.window()));
    return t;
}

// Tokens that use both the one-bit code and the 16-bit codes of each tree
// of deep_tree(): literal 0 and literals 254 and 255, length codes 0, 62
// and 63, distance codes 0, 62 and 63.
std::vector<ImplodeToken> deep_uses(const ImplodeForm& f) {
    std::vector<ImplodeToken> t = literals(random_bytes(f.window(), 7002));
    const unsigned low = f.big_window ? 128 : 64;
    const unsigned lo = f.shortest();
    for (int k = 0; k < 3; ++k) {
        t.push_back(literal_token(0));
        t.push_back(literal_token(254));
        t.push_back(literal_token(255));
        t.push_back(copy_token(lo, 1 + k));                      // length 0, distance 0
        t.push_back(copy_token(lo + 62, 62 * low + 1 + k));      // length 62, distance 62
        t.push_back(copy_token(lo + 63 + k, 63 * low + 5 + k));  // length 63, distance 63
        t.push_back(copy_token(f.longest(), f.window()));
    }
    return t;
}

ImplodeTrees deep_trees() { return {deep_tree(256, 16), deep_tree(64, 16), deep_tree(64, 16)}; }

// Literals added until the last code ends at the end of a byte.
ImplodeStream ending_at_a_byte(std::vector<ImplodeToken> t, const ImplodeForm& f, const ImplodeTrees& trees) {
    for (uint8_t b = 'a';; ++b) {
        ImplodeStream s = implode_tokens(t, f, trees);
        if (s.padding_bits == 0) return s;
        t.push_back(literal_token(b));
    }
}

Bytes mixed_data() {
    Bytes b = text_bytes(30000, 7003);
    Bytes r = random_bytes(5000, 7004);
    b.insert(b.end(), r.begin(), r.end());
    Bytes again(b.begin() + 1000, b.begin() + 9000);
    b.insert(b.end(), again.begin(), again.end());
    b.insert(b.end(), 3000, 'z');
    return b;
}

}  // namespace

std::vector<ImplodeCase> implode_cases() {
    std::vector<ImplodeCase> cases;
    struct FormName {
        ImplodeForm form;
        const char* tag;   // the name's form letters
        const char* word;  // the form in the corners
    } forms[] = {{{false, false}, "42", "window-4k,two-trees"},
                 {{true, false}, "82", "window-8k,two-trees"},
                 {{false, true}, "43", "window-4k,three-trees"},
                 {{true, true}, "83", "window-8k,three-trees"}};
    for (const FormName& fn : forms) {
        const ImplodeForm& f = fn.form;
        const std::string tag = fn.tag, word = fn.word;
        auto add = [&](const std::string& stem, const std::string& corners, ImplodeStream s) {
            cases.push_back({stem + tag + ".BIN", word + "," + corners, f, std::move(s)});
        };
        add("TEXT", "text", implode(text_bytes(60000, 7005), f));
        add("MIXD", "mixed-data", implode(mixed_data(), f));
        add("NOIS", "noise", implode(random_bytes(20000, 7006), f));
        add("LIMT", "shortest-copy,longest-copy,extra-length-byte,farthest-distance,overlapping-copy",
            implode_tokens(limits(f), f));
        add("DEEP", "one-bit-codes,16-bit-codes", implode_tokens(deep_uses(f), f, deep_trees()));
        add("FLAT", "flat-trees",
            implode_tokens(implode_parse(text_bytes(20000, 7007), f), f,
                           {flat_tree(256), flat_tree(64), flat_tree(64)}));
        add("ONE", "one-token", implode_tokens({literal_token('A')}, f));
        {
            // One code over and over: literal 0 on its one-bit code, then
            // the longest copy, again and again.
            std::vector<ImplodeToken> t(500, literal_token(0));
            for (int k = 0; k < 200; ++k) t.push_back(copy_token(f.longest(), 1));
            add("SAME", "one-code-repeated", implode_tokens(t, f, deep_trees()));
        }
        add("BYTE", "ends-at-a-byte", ending_at_a_byte(implode_parse(text_bytes(5000, 7008), f), f, {}));
        add("BYTD", "ends-at-a-byte,16-bit-codes", ending_at_a_byte(deep_uses(f), f, deep_trees()));
        add("EMPT", "empty", implode_tokens({}, f));
        // Copies from before the first byte, which read as zeros: one at
        // the start, one from the whole window back.
        add("ZERO", "copy-before-start",
            implode_tokens({copy_token(f.shortest(), 1), literal_token('x'), copy_token(f.longest(), f.window()),
                            literal_token('y'), copy_token(f.shortest() + 1, 5)},
                           f));
    }
    return cases;
}
