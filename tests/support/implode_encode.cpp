/*
 * Builds imploded streams (ZIP method 6) from a list of literal and copy tokens. implode_tokens
 * goes over the tokens twice: first to count symbols and build the content they decode to, then,
 * once the trees are settled and written, to emit the bits. Both passes must split lengths and
 * distances alike, or a symbol is coded that was never counted. implode_parse makes such tokens
 * from real data, while deep_tree and flat_tree supply bit lengths to use in place of the computed
 * ones.
 */
#include "tests/support/implode_encode.h"

#include <algorithm>
#include <queue>

#include "tests/support/bit_pack.h"

namespace {

// Huffman code lengths for counts (every value gets a code: each count is
// taken as one more than given), halved until no code is over 16 bits.
std::vector<uint8_t> lengths_for(std::vector<uint64_t> counts) {
    // Counts {0, 0, 1} weigh 1, 1 and 2 and give the lengths 2, 2 and 1. Halving flattens the
    // counts, at worst until all weights are 1 and the tree is balanced, so the loop ends.
    const size_t n = counts.size();
    for (;;) {
        struct Node {
            uint64_t weight;
            int index;
        };
        // The lightest node comes out first, and equal weights go by index, so that the same
        // counts give the same lengths with any library.
        auto heavier = [](const Node& a, const Node& b) {
            return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
        };
        std::priority_queue<Node, std::vector<Node>, decltype(heavier)> q(heavier);
        std::vector<int> parent(2 * n, -1);
        for (size_t i = 0; i < n; ++i) q.push({counts[i] + 1, static_cast<int>(i)});
        int next = static_cast<int>(n);
        while (q.size() > 1) {
            Node a = q.top();
            q.pop();
            Node b = q.top();
            q.pop();
            parent[a.index] = next;
            parent[b.index] = next;
            q.push({a.weight + b.weight, next++});
        }
        std::vector<uint8_t> lengths(n);
        unsigned longest = 0;
        for (size_t i = 0; i < n; ++i) {
            unsigned depth = 0;
            // Only the root has no parent, so the steps up to it are the code's length.
            for (int p = parent[i]; p >= 0; p = parent[p]) ++depth;
            lengths[i] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return lengths;
        for (uint64_t& c : counts) c /= 2;
    }
}

struct Code {
    uint16_t bits;  // the code, first bit sent highest
    uint8_t length;
};

// The codes of a tree of bit lengths: the values taken by length, shortest
// first and in value order within a length; the last of them gets code 0,
// and each one before it the code after the one that follows it.
std::vector<Code> codes_for(const std::vector<uint8_t>& lengths) {
    std::vector<unsigned> order(lengths.size());
    for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::vector<Code> codes(lengths.size());
    // Codes are counted left-aligned in 16 bits, going backwards from the longest. Lengths {1, 2,
    // 2} give 00 to the last value, then 01, then 1.
    uint32_t code = 0, step = 0;
    unsigned last_length = 0;
    for (size_t k = order.size(); k-- > 0;) {
        unsigned v = order[k];
        // This adds the step of the value handled before, so it must come ahead of the change of
        // length below.
        code += step;
        if (lengths[v] != last_length) {
            last_length = lengths[v];
            step = uint32_t{1} << (16 - last_length);
        }
        codes[v] = {static_cast<uint16_t>(code >> (16 - lengths[v])), lengths[v]};
    }
    return codes;
}

bool complete(const std::vector<uint8_t>& lengths, size_t n) {
    if (lengths.size() != n) return false;
    // The codes' shares of the code space, in units of 1/65536, must fill it exactly: 256 codes of
    // 8 bits take 256 units each, 65536 in all.
    uint64_t sum = 0;
    for (uint8_t l : lengths) {
        if (l < 1 || l > 16) return false;
        sum += uint64_t{1} << (16 - l);
    }
    return sum == (uint64_t{1} << 16);
}

void put_code(BitPacker& p, const Code& c) {
    // BitPacker sends the lowest bit first but a code goes out highest bit first, hence one bit at
    // a time.
    for (unsigned i = c.length; i-- > 0;) p.put((c.bits >> i) & 1, 1);
}

// A tree as its bit-length runs, at most 16 values a run.
void put_tree(Bytes& out, const std::vector<uint8_t>& lengths) {
    Bytes runs;
    for (size_t i = 0; i < lengths.size();) {
        size_t j = i;
        while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16) ++j;
        // The high four bits hold the run less one, the low four the length less one. A tree of
        // 256 codes of 8 bits becomes 16 bytes of 0xF7 after a count byte of 15.
        runs.push_back(static_cast<uint8_t>(((j - i - 1) << 4) | (lengths[i] - 1)));
        i = j;
    }
    out.push_back(static_cast<uint8_t>(runs.size() - 1));
    out.insert(out.end(), runs.begin(), runs.end());
}

}  // namespace

ImplodeStream implode_tokens(const std::vector<ImplodeToken>& tokens, const ImplodeForm& form,
                             const ImplodeTrees& given) {
    ImplodeStream s;
    const unsigned low_bits = form.big_window ? 7 : 6;
    std::vector<uint64_t> literal_counts(256), length_counts(64), distance_counts(64);
    for (const ImplodeToken& t : tokens) {
        if (t.length == 0) {
            ++literal_counts[t.literal];
            s.content.push_back(t.literal);
            continue;
        }
        if (t.length < form.shortest() || t.length > form.longest())
            s.error = "a copy of " + std::to_string(t.length) + " bytes";
        if (t.distance < 1 || t.distance > form.window())
            s.error = "a copy from " + std::to_string(t.distance) + " bytes back";
        if (t.distance > s.content.size()) ++s.copies_into_zeros;
        unsigned l = std::min(t.length - form.shortest(), 63u);
        ++length_counts[l];
        ++distance_counts[((t.distance - 1) >> low_bits) & 63];
        // Going byte by byte lets a copy read what it has just written. With only 'x' in the
        // content, a copy from 3 back gives two zeros, then 'x'.
        for (unsigned k = 0; k < t.length; ++k) {
            size_t at = s.content.size();
            s.content.push_back(t.distance <= at ? s.content[at - t.distance] : 0);
        }
    }
    // An empty tree means one made from the counts. The literal tree is filled in even when the
    // form has none, so later steps test form.literal_tree before using it.
    s.trees.literal = given.literal.empty() ? lengths_for(literal_counts) : given.literal;
    s.trees.length = given.length.empty() ? lengths_for(length_counts) : given.length;
    s.trees.distance = given.distance.empty() ? lengths_for(distance_counts) : given.distance;
    if ((form.literal_tree && !complete(s.trees.literal, 256)) || !complete(s.trees.length, 64) ||
        !complete(s.trees.distance, 64))
        s.error = "a tree given is not complete";

    Bytes& out = s.data;
    std::vector<Code> literal_codes;
    if (form.literal_tree) {
        put_tree(out, s.trees.literal);
        literal_codes = codes_for(s.trees.literal);
    }
    put_tree(out, s.trees.length);
    put_tree(out, s.trees.distance);
    const std::vector<Code> length_codes = codes_for(s.trees.length);
    const std::vector<Code> distance_codes = codes_for(s.trees.distance);
    for (const std::vector<uint8_t>* tree : {&s.trees.literal, &s.trees.length, &s.trees.distance}) {
        if (tree == &s.trees.literal && !form.literal_tree) continue;
        for (uint8_t l : *tree) s.longest_code = std::max<unsigned>(s.longest_code, l);
    }

    BitPacker p;
    // The trees are whole bytes, so the codes start on a byte boundary and bits need not count the
    // trees.
    p.out = std::move(out);
    uint64_t bits = 0;
    // Counts what it writes; put_code goes straight to the packer, so its callers add the length
    // themselves.
    auto put = [&](uint32_t v, unsigned n) {
        p.put(v, n);
        bits += n;
    };
    for (const ImplodeToken& t : tokens) {
        if (t.length == 0) {
            put(1, 1);
            if (form.literal_tree) {
                put_code(p, literal_codes[t.literal]);
                bits += literal_codes[t.literal].length;
            } else {
                put(t.literal, 8);
            }
            continue;
        }
        put(0, 1);
        // Distance 300 gives d = 299: the low bits are 43 in both windows, and the coded upper
        // part is 2 with 7 low bits or 4 with 6.
        const unsigned d = t.distance - 1;
        put(d & ((1u << low_bits) - 1), low_bits);
        const Code& dc = distance_codes[(d >> low_bits) & 63];
        put_code(p, dc);
        bits += dc.length;
        const unsigned l = t.length - form.shortest();
        const Code& lc = length_codes[std::min(l, 63u)];
        put_code(p, lc);
        bits += lc.length;
        // Code 63 announces an extra byte, so it is written even when it is 0.
        if (l >= 63) put(l - 63, 8);
    }
    // The outer remainder turns 8 into 0 when the last code ends at a byte: 13 bits need 3 more,
    // 16 need none.
    s.padding_bits = static_cast<unsigned>((8 - bits % 8) % 8);
    s.data = p.finish();
    return s;
}

std::vector<ImplodeToken> implode_parse(const Bytes& data, const ImplodeForm& form) {
    std::vector<ImplodeToken> tokens;
    const size_t n = data.size();
    const unsigned shortest = form.shortest(), longest = form.longest(), window = form.window();
    // Chains of earlier positions that start with the same two bytes: head has the newest for each
    // pair, previous the one before it.
    std::vector<int64_t> head(65536, -1), previous(n, -1);
    auto key = [&](size_t i) { return (unsigned{data[i]} << 8) | data[i + 1]; };
    auto remember = [&](size_t i) {
        if (i + 1 >= n) return;
        previous[i] = head[key(i)];
        head[key(i)] = static_cast<int64_t>(i);
    };
    size_t i = 0;
    while (i < n) {
        unsigned best = 0, best_distance = 0;
        if (i + shortest <= n) {
            int steps = 48;
            // The chain runs from near to far, so the first position outside the window ends the
            // search, and only a longer match replaces a nearer one. The step limit bounds the
            // time on repetitive data.
            for (int64_t j = head[key(i)]; j >= 0 && i - j <= window && steps-- > 0; j = previous[j]) {
                unsigned l = 0;
                const size_t most = std::min<size_t>(longest, n - i);
                while (l < most && data[j + l] == data[i + l]) ++l;
                if (l > best) {
                    best = l;
                    best_distance = static_cast<unsigned>(i - j);
                    if (l == most) break;
                }
            }
        }
        if (best >= shortest) {
            tokens.push_back(copy_token(best, best_distance));
            // Positions inside the copy are entered too, so that later matches can start there.
            for (unsigned k = 0; k < best; ++k) remember(i + k);
            i += best;
        } else {
            tokens.push_back(literal_token(data[i]));
            remember(i);
            ++i;
        }
    }
    return tokens;
}

namespace {

// Lengths for `m` values in a balanced subtree whose root is at `depth`.
void balanced(std::vector<uint8_t>& out, unsigned m, unsigned depth) {
    unsigned b = 0;
    while ((1u << b) < m) ++b;
    // For 5 values b is 3, so 3 of them sit 2 levels down and 2 sit 3 levels down; a power of two
    // puts all on one level.
    const unsigned upper = (1u << b) - m;  // values one level up
    for (unsigned k = 0; k < m; ++k) out.push_back(static_cast<uint8_t>(depth + b - (k < upper ? 1 : 0)));
    if (m == 1) out.back() = static_cast<uint8_t>(depth);
}

}  // namespace

std::vector<uint8_t> deep_tree(unsigned n, unsigned deepest) {
    // Value 0 on one side of the root; on the other, a balanced subtree at
    // depth 2 and a chain down to two codes of `deepest` bits.
    std::vector<uint8_t> out{1};
    const unsigned chain = deepest - 1;
    // The balanced part needs at least one value and must not reach below `deepest`. For 64 values
    // and 16 bits, 1 + 48 + 15 values fit. implode_tokens takes the empty result as a request to
    // compute the tree.
    if (n < chain + 2 || n - 1 - chain > (1u << (deepest - 2))) return {};
    balanced(out, n - 1 - chain, 2);
    for (unsigned d = 3; d < deepest; ++d) out.push_back(static_cast<uint8_t>(d));
    out.push_back(static_cast<uint8_t>(deepest));
    out.push_back(static_cast<uint8_t>(deepest));
    return out;
}

std::vector<uint8_t> flat_tree(unsigned n) {
    std::vector<uint8_t> out;
    balanced(out, n, 0);
    return out;
}
