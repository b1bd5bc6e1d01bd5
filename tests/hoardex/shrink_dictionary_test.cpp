// The shrink dictionary's partial clear, which reads its marks eight at a
// time and unlinks each leaf as it finds it, against the plain clear that
// marks, collects the leaves and then unlinks them: the same random histories
// run on two dictionaries, one cleared each way, must free the same codes and
// leave the same marks and chains after every clear.  The histories reach
// what the parse loop can make, and more: limits that a cap lowers below
// codes in use (whose children then live on both sides of the limit) and
// raises again, which the parse loop never does (its caps stay above every
// code in use: shrink.cpp), codes that are their own prefix, prefixes that
// were freed, literals, and clears that free nothing.
#include "archiver/compress/shrink_dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

// The plain clear: unmark 257 to limit, limit included, mark the prefix of
// every code below limit, free and unlink the codes left unmarked.
std::vector<uint16_t> plain_free_leaves(ShrinkDictionary& d, unsigned limit) {
    std::memset(d.in_use + kShrinkFirstString, 0, limit + 1 - kShrinkFirstString);
    for (unsigned n = kShrinkFirstString; n < limit; ++n) d.in_use[d.prefix_code[n]] = 1;
    std::vector<uint16_t> leaves;
    for (unsigned n = kShrinkFirstString; n < limit; ++n)
        if (d.in_use[n] == 0) leaves.push_back(static_cast<uint16_t>(n));
    for (uint16_t n : leaves) d.unlink(n);
    return leaves;
}

// Marks below 257 are never read (a literal is never allocated), so only
// the string codes and the end mark are compared.
::testing::AssertionResult same_state(const ShrinkDictionary& plain, const ShrinkDictionary& fast) {
    for (unsigned n = kShrinkFirstString; n <= kShrinkCodes; ++n)
        if (plain.in_use[n] != fast.in_use[n])
            return ::testing::AssertionFailure()
                   << "in_use[" << n << "] " << int{plain.in_use[n]} << " vs " << int{fast.in_use[n]};
    for (unsigned n = 0; n < kShrinkCodes; ++n)
        if (plain.prefix_code[n] != fast.prefix_code[n] || plain.chain_prev[n] != fast.chain_prev[n])
            return ::testing::AssertionFailure() << "prefix or chain_prev of " << n;
    for (unsigned i = 0; i < kShrinkCodes + ShrinkDictionary::kSlots; ++i)
        if (plain.chain_link[i] != fast.chain_link[i])
            return ::testing::AssertionFailure() << "chain_link[" << i << "]";
    return ::testing::AssertionSuccess();
}

// How a history picks the prefix of each new code, in percent.
struct Mix {
    const char* name;
    int own_prefix;   // the code itself
    int freed;        // a code the last clear freed (the current code freed), first code after a clear only
    int above_limit;  // a code in a chain at or above the limit
    int literal;
    // the rest: any code in a chain
};

// Two dictionaries live through the same random history: one cleared the
// plain way, one by its own free_leaves.  The history keeps to what the
// parse loop can do: a prefix is a literal, a code in a chain, the code
// being given (its own prefix) or, at the first code after a clear, a code
// that clear freed; after that first code a cap may move the limit either
// way, and only up from then to the next clear.
class History {
public:
    History(const Mix& mix, uint32_t seed) : mix_(mix), rng_(seed) {
        plain_->reset();
        fast_->reset();
    }

    // Runs clears until the dictionary is spent or `clears` have run.
    void run(unsigned clears) {
        limit_ = pick_limit();
        fill(false);
        for (unsigned round = 0; round < clears; ++round) {
            freed_ = plain_free_leaves(*plain_, limit_);
            unsigned b = fast_->free_leaves(limit_);
            ASSERT_EQ(freed_.size(), b) << "leaves freed at clear " << round << ", limit " << limit_;
            // The same leaves, unlinked in the same order, leave the same chains.
            ASSERT_TRUE(same_state(*plain_, *fast_)) << "after clear " << round << ", limit " << limit_;
            ++clears_run;
            if (b == 0) {
                ++spent;
                return;
            }
            for (uint16_t n : freed_) linked_[n] = false;
            fill(true);
        }
    }

    unsigned clears_run = 0;
    unsigned spent = 0;
    unsigned lowered = 0;  // caps that left codes in use at or above the limit

private:
    Mix mix_;
    std::mt19937 rng_;
    std::unique_ptr<ShrinkDictionary> plain_ = std::make_unique<ShrinkDictionary>();
    std::unique_ptr<ShrinkDictionary> fast_ = std::make_unique<ShrinkDictionary>();
    unsigned limit_ = kShrinkCodes;
    std::vector<uint16_t> freed_;
    bool linked_[kShrinkCodes] = {};  // in a chain: given a pair and not freed since

    int percent() { return static_cast<int>(rng_() % 100); }
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    // Mostly the powers of two a cap gives, sometimes any limit.
    unsigned pick_limit() {
        if (percent() < 20) return kShrinkFirstString + 1 + below(kShrinkCodes - kShrinkFirstString - 1);
        return 512u << below(5);
    }

    // A cap.
    void move_limit(bool up_only, unsigned at_least = 0) {
        unsigned limit = pick_limit();
        if ((up_only && limit < limit_) || limit < at_least) return;
        limit_ = limit;
        for (unsigned n = limit_; n < kShrinkCodes; ++n)
            if (plain_->in_use[n] != 0) {
                ++lowered;
                break;
            }
    }

    // A code in a chain from `from` up, or a literal when a few tries find none.
    unsigned linked_code(unsigned from) {
        for (int tries = 0; tries < 64 && from < kShrinkCodes; ++tries) {
            unsigned n = from + below(kShrinkCodes - from);
            if (linked_[n]) return n;
        }
        return below(256);
    }

    unsigned pick_prefix(unsigned n, bool first_after_clear) {
        int r = percent();
        if ((r -= mix_.own_prefix) < 0) return n;
        if ((r -= mix_.freed) < 0 && first_after_clear) return freed_[below(static_cast<unsigned>(freed_.size()))];
        if ((r -= mix_.above_limit) < 0) return linked_code(limit_);
        if ((r -= mix_.literal) < 0) return below(256);
        return linked_code(kShrinkFirstString);
    }

    // Gives every free code below the limit a pair, lowest first, as the
    // parse loop does; a cap may raise the limit on the way.
    void fill(bool after_clear) {
        unsigned cursor = kShrinkFirstString;
        bool first = after_clear;
        for (;;) {
            unsigned n = plain_->lowest_free(cursor);
            if (n >= limit_) return;
            if (!first && rng_() % 2000 == 0) {
                move_limit(true);
                continue;
            }
            // A pair that is not a code yet, as the loop only inserts those
            // (a prefix may have a pair with every byte: another prefix).
            unsigned w, c;
            ShrinkPlace place;
            do {
                w = pick_prefix(n, first);
                c = below(256);
                place = plain_->find(w, c);
                for (unsigned tries = 1; place.found() && tries < 256; ++tries) {
                    c = (c + 1) % 256;
                    place = plain_->find(w, c);
                }
            } while (place.found());
            // A clear unmarks the limit's code without unlinking it, and a
            // cap may have lowered the limit below codes in chains; such a
            // code reads as free once the limit is raised again.  Here it
            // leaves its chain before it takes the new pair, so that the
            // chains stay chains.
            if (linked_[n]) {
                plain_->unlink(n);
                fast_->unlink(n);
                place = plain_->find(w, c);
            }
            linked_[n] = true;
            plain_->insert(place, n, w);
            fast_->insert(fast_->find(w, c), n, w);
            cursor = n + 1;
            // The first cap after a clear may lower the limit, though not
            // to a freed prefix, which would then be marked at the next clear
            // while in no chain, and unlinked twice once a cap raised the
            // limit above it again.
            if (first && percent() < 30)
                move_limit(false, w != n && !linked_[w] && w >= kShrinkFirstString ? w + 1 : 0);
            first = false;
        }
    }
};

TEST(ShrinkDictionary, PartialClearMatchesThePlainClearOnRandomHistories) {
    const Mix mixes[] = {
        {"codes in chains", 0, 0, 0, 0},
        {"literals", 2, 5, 5, 50},
        {"children on both sides of a lowered limit", 2, 10, 40, 10},
        {"freed current codes", 5, 90, 5, 10},
        // Almost every code its own prefix, as in a long run of one value:
        // each clear frees a few codes until one frees none.
        {"own prefixes", 97, 2, 0, 0},
        {"own prefixes and cycles through freed codes", 60, 35, 2, 0},
    };
    unsigned clears = 0, spent = 0, lowered = 0;
    for (const Mix& mix : mixes) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(::testing::Message() << mix.name << ", seed " << seed);
            History h(mix, seed);
            h.run(40);
            if (::testing::Test::HasFatalFailure()) return;
            clears += h.clears_run;
            spent += h.spent;
            lowered += h.lowered;
        }
    }
    // The histories reached what they are meant to.
    EXPECT_GT(clears, 5000u);
    EXPECT_GT(spent, 10u);
    EXPECT_GT(lowered, 500u);
}

}  // namespace
