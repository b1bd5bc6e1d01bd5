// The matching pass step by step: block cycles of 8,192 bytes after a
// 4,482-byte history, the sum-of-four-bytes index rebuilt per cycle, and the
// oldest-first candidate scan.  The positions table holds every position of
// the buffer: after a slide the last cycle can index more than 12,288.
#include "tests/hoardex/reduce_reference_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// This is the widest window, 4,096 bytes at factor 4, plus the 386 bytes a full cycle leaves
// unhandled. After a slide pos is at least 4,097, so pos - window stays above 0.
constexpr int kHistory = 4482;
constexpr int kBlock = 8192;
constexpr int kBufferSize = kHistory + kBlock;

// An object serves one run over one file, which it holds by reference, so the file must outlive
// it.
struct Reference {
    int factor, window, short_limit, longest;
    const std::vector<uint8_t>& file;
    size_t next = 0;
    // The history starts as zeros, so matches near the start of the file can copy from zeros
    // before it.
    uint8_t b[kBufferSize + 8] = {};
    uint16_t bucket_start[1024] = {};
    uint16_t positions[kBufferSize] = {};
    // At most 1,023 bytes are pending before a token and a match adds at most 4, hence 1,027.
    uint8_t ib[1027] = {};
    size_t ib_fill = 0;
    std::vector<uint8_t> out;

    Reference(const std::vector<uint8_t>& f, int fac) : factor(fac), file(f) {
        window = 256 << fac;
        short_limit = (255 >> fac) + 3;
        longest = short_limit + 255;
    }

    // The sum is at most 4 * 255 = 1,020, so it fits the 1,024 buckets.
    int hash(int p) const { return b[p] + b[p + 1] + b[p + 2] + b[p + 3]; }

    int fill_block() {
        size_t n = std::min<size_t>(kBlock, file.size() - next);
        if (n > 0) std::memcpy(b + kHistory, file.data() + next, n);
        next += n;
        return static_cast<int>(n);
    }

    void build_hash_index(int first, int last) {
        int counter[1024] = {};
        int h = hash(first);
        for (int p = first; p <= last; ++p) {
            ++counter[h];
            if (p < last) h = h - b[p] + b[p + 4];
        }
        int sum = 0;
        for (int i = 0; i < 1024; ++i) {
            sum += counter[i];
            counter[i] = sum;
        }
        // Filling from the last position down leaves each bucket in ascending order, oldest first,
        // and its counter at the bucket's start.
        for (int p = last; p >= first; --p) {
            int at = --counter[hash(p)];
            positions[at] = static_cast<uint16_t>(p);
        }
        for (int i = 0; i < 1024; ++i) bucket_start[i] = static_cast<uint16_t>(counter[i]);
    }

    // Returns the length (0: none) and sets distance.
    int find_match(int pos, int max_here, int h, int& distance) {
        // pos is itself indexed under h, so the scans here stop at it without a bounds check.
        // Sources closer than 4 bytes are refused.
        if (positions[bucket_start[h]] >= pos - 3) return 0;
        int lowest = pos - window;
        int i = bucket_start[h];
        if (positions[i] < lowest) {
            while (positions[i] < lowest) ++i;
            // pos only rises within a cycle, so positions skipped here stay outside the window.
            bucket_start[h] = static_cast<uint16_t>(i);
        }
        int best = 0;
        for (; positions[i] < pos - 3; ++i) {
            int p = positions[i];
            if (b[p] != b[pos] || b[p + 1] != b[pos + 1] || b[p + 2] != b[pos + 2]) continue;
            int limit = std::min(pos - p, max_here);
            // Equal sums and three equal bytes make the fourth equal too.
            int len = 4;
            while (len < limit && b[p + len] == b[pos + len]) ++len;
            if (len == limit) {
                if (len > best) {
                    distance = pos - p;
                    return len;
                }
                // Nearer candidates have no higher limit, so none can beat best. The strict
                // comparison leaves ties with the farther source.
                return best;
            }
            if (len > best) {
                best = len;
                distance = pos - p;
            }
        }
        return best;
    }

    void flush(size_t n) {
        out.insert(out.end(), ib, ib + n);
        std::memmove(ib, ib + n, ib_fill - n);
        ib_fill -= n;
    }

    void emit_literal(uint8_t c) {
        ib[ib_fill++] = c;
        if (c == 144) ib[ib_fill++] = 0;
    }

    // At factor 4, length 20 and distance 300 give d = 299, high = 16 and the bytes 144, 31, 2,
    // 43. The second byte is never 0, as length is at least 4; 144, 0 stays free for a literal
    // 144.
    void emit_match(int length, int distance) {
        int d = distance - 1;
        int high = (d >> 8) << (8 - factor);
        ib[ib_fill++] = 144;
        if (length < short_limit) {
            ib[ib_fill++] = static_cast<uint8_t>(high | (length - 3));
        } else {
            ib[ib_fill++] = static_cast<uint8_t>(high | (255 >> factor));
            ib[ib_fill++] = static_cast<uint8_t>(length - short_limit);
        }
        ib[ib_fill++] = static_cast<uint8_t>(d & 255);
    }

    void run() {
        int pos = kHistory;
        int count = fill_block();
        int reserve, end;
        bool last;
        if (count == kBlock) {
            // With 386 bytes kept back, even the longest match, 385 at factor 1, is not cut short
            // by the block's end.
            reserve = 386;
            end = pos + kBlock - 386;
            last = false;
        } else {
            // A match needs 4 bytes, so the last start is 4 before the file's end. A file under 4
            // bytes skips the search and goes out as literals.
            reserve = 4;
            end = pos + count - 4;
            last = true;
        }
        for (;;) {
            if (pos <= end) build_hash_index(pos - window, end);
            int h = pos <= end ? hash(pos) : 0;
            while (pos <= end) {
                int max_here = std::min(longest, end - pos + reserve);
                int distance = 0;
                int len = find_match(pos, max_here, h, distance);
                if (len > 0) {
                    emit_match(len, distance);
                    pos += len;
                    if (pos <= end) h = hash(pos);
                } else {
                    emit_literal(b[pos]);
                    h = h - b[pos] + b[pos + 4];
                    ++pos;
                }
                if (ib_fill >= 1024) flush(1024);
            }
            if (last) {
                int file_end = kHistory + count;
                while (pos < file_end) {
                    emit_literal(b[pos++]);
                    if (ib_fill >= 1024) flush(ib_fill);
                }
                flush(ib_fill);
                return;
            }
            std::memmove(b, b + kBufferSize - kHistory, kHistory);
            // The bytes moved down by kBlock, so pos follows them and lands inside the history,
            // before the new block.
            pos -= kBlock;
            count = fill_block();
            // A file that is a multiple of 8,192 long gets a final cycle with count 0, which
            // handles the bytes kept back.
            if (count < kBlock) {
                last = true;
                reserve = 4;
                end = kHistory + count - 4;
            }
        }
    }
};

}  // namespace

std::vector<uint8_t> reference_intermediate(const std::vector<uint8_t>& file, int factor) {
    auto r = std::make_unique<Reference>(file, factor);
    r->run();
    return std::move(r->out);
}
