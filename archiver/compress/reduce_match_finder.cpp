// The match finder's index of a block cycle (reduce_match_finder.h).
#include "archiver/compress/reduce_match_finder.h"

template <unsigned kBytes>
void MatchFinder::build_index(KeyIndex& x, int first, int last) {
    x.ready = first <= last;
    if (!x.ready) return;
    // Neighbouring positions often share a hash (runs, repeated padding):
    // they are counted and placed as one stretch, so that a run does not
    // become a chain of updates to the same counter.
    std::memset(x.end, 0, bucket_count * sizeof x.end[0]);
    uint32_t run_hash = hash<kBytes>(buffer + first);
    unsigned run = 0;
    for (int p = first; p <= last; ++p) {
        uint32_t h = hash<kBytes>(buffer + p);
        hash_of[p] = static_cast<uint16_t>(h);
        if (h != run_hash) {
            x.end[run_hash] = static_cast<uint16_t>(x.end[run_hash] + run);
            run_hash = h;
            run = 0;
        }
        ++run;
    }
    x.end[run_hash] = static_cast<uint16_t>(x.end[run_hash] + run);
    unsigned sum = 0;
    for (unsigned h = 0; h < bucket_count; ++h) {
        sum += x.end[h];
        x.end[h] = static_cast<uint16_t>(sum);
    }
    std::memcpy(x.start, x.end, bucket_count * sizeof x.start[0]);
    run_hash = hash_of[last];
    unsigned at = x.start[run_hash];
    for (int p = last; p >= first; --p) {
        uint32_t h = hash_of[p];
        if (h != run_hash) {
            x.start[run_hash] = static_cast<uint16_t>(at);
            run_hash = h;
            at = x.start[h];
        }
        x.positions[--at] = static_cast<uint16_t>(p);
    }
    x.start[run_hash] = static_cast<uint16_t>(at);
}

// The mean size of the group that a position of the cycle falls into: the
// length of a typical walk through the 4-byte groups.
uint64_t MatchFinder::mean_group_size(const KeyIndex& x, unsigned positions) const {
    uint64_t sum = 0;
    for (unsigned h = 0; h < bucket_count; ++h) {
        uint64_t c = static_cast<uint64_t>(x.end[h] - x.start[h]);
        sum += c * c;
    }
    return positions == 0 ? 0 : sum / positions;
}

void MatchFinder::index_cycle(int first, int last, int data_end) {
    unsigned positions = static_cast<unsigned>(last - first + 1);
    hash_bits = std::clamp(static_cast<unsigned>(std::bit_width(positions)) + 1, 10u, kMaxHashBits);
    bucket_count = 1u << hash_bits;
    build_index<4>(index4, first, std::min(last, data_end - 4));
    // The 8-byte groups only pay for themselves when the 4-byte groups are
    // crowded; either way the result is the same.
    if (mean_group_size(index4, positions) >= kCrowdedGroup)
        build_index<8>(index8, first, std::min(last, data_end - 8));
    else
        index8.ready = false;
}
