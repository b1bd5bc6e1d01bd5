// What the shrink compressor did with the last file, for tests that must
// know a fixture reached the case it is meant to show (a cap, a partial
// clear that freed the current code, ...).  Filled on the slow paths only.
#pragma once

#include <cstdint>

struct ShrinkTrace {
    uint32_t partial_clears = 0;
    uint32_t caps = 0;               // times the dictionary was capped
    uint16_t first_check_limit = 0;  // code_limit set by a cap at the first check, else 0
    uint16_t final_code_limit = 0;
    uint16_t final_code_size = 0;
    bool raised_after_clear = false;        // a cap raised code_limit once reuse mode was on
    bool lowered_after_clear = false;       // a cap lowered code_limit once reuse mode was on
    bool capped_below_code_in_use = false;  // a cap left a code in use at or above code_limit (never)
    bool current_code_freed = false;        // a partial clear freed the code just written
    bool own_prefix = false;                // ... and that code was reused for the pair it starts
    bool dictionary_spent = false;          // no code was free and no leaf left to free
    bool stopped_without_gain = false;      // the stream was proven not to end below the file's size
};

extern thread_local constinit ShrinkTrace shrink_trace;

struct ShrinkDictionary;
// The dictionary as the last file shrunk on this thread left it.
const ShrinkDictionary& shrink_dictionary();
