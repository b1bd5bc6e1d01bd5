// The reduce compressor: the string-matching pass (reduce_match.cpp), the
// follower sets chosen from its pair counts (reduce_follow.cpp), and the
// coding of the intermediate stream with them (reduce_encode.cpp).
#include "archiver/compress/reduce.h"

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/reduce_internal.h"
#include "messages.h"

void reduce_file(int factor) {
    if (!(settings.trial_text && compression.is_text)) {
        put_status_word(msg_status_reducing);
    }
    reset_pair_counts();
    uint64_t intermediate_size = run_matching_pass(factor);
    prepare_reduce_output(intermediate_size);
    for (int n = 255; n >= 0; --n) choose_follower_set(static_cast<unsigned>(n));
    encode_intermediate();
    compression.needed_version = 10;
    compression.added_flags = 0;
    compression.method_used = static_cast<uint16_t>(factor + 1);
    finish_reduce_output();
}

void reset_reduce() {
    reset_matching_pass();
    forget_pair_counts();
    reset_bit_writer();
    reset_coding_stage();
}
