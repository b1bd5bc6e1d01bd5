// Post-processing after a successful run: -m deletes the files the run
// stored, -i clears their archive attribute.
#pragma once

#include <cstdint>

struct EntryRecord;

void post_process(uint32_t loaded_count);
void process_file(const EntryRecord* entry);
