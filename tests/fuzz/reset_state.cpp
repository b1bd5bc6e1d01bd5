// Clearing the archiver's global run state between fuzz inputs.
#include "tests/fuzz/reset_state.h"

#include <unistd.h>

#include <cstdlib>

#include "archiver/compress/contract.h"
#include "archiver/compress/crc32.h"
#include "archiver/compress/driver.h"
#include "archiver/run/errors.h"
#include "archiver/run/settings.h"
#include "archiver/select/scan.h"
#include "archiver/select/specs.h"
#include "archiver/store/buffers.h"
#include "archiver/store/load.h"
#include "archiver/store/records.h"
#include "archiver/store/update.h"
#include "platform/dos.h"

namespace {

void forget(FileSlot& slot) {
    if (slot.handle > 2) close(slot.handle);
    slot = FileSlot{};
}

}  // namespace

void reset_run_state() {
    settings = Settings{};
    // A run holds its archive's lock until the program ends; the next input
    // would wait for it.
    dos_release_locks();

    // output_slot may share its handle with archive_slot (a new archive).
    if (run_files.output_slot.handle == run_files.archive_slot.handle) run_files.output_slot.handle = 0;
    forget(run_files.archive_slot);
    forget(run_files.output_slot);
    forget(temp_files.spool_slot);
    forget(temp_files.aside_slot);
    forget(temp_files.intermediate_slot);
    if (input.handle > 2) close(input.handle);

    // The table's slots are filled in a scattered order and may be partly
    // unset after a failed load, so its records are not freed; the work
    // area and the specification records are.
    entry_table = EntryTable{nullptr, 0};
    std::free(end_record.bytes);
    end_record = EndRecord{nullptr};
    while (spec_list) {
        SpecRecord* next = spec_list->next;
        delete spec_list;
        spec_list = next;
    }
    spec_prefix_len = 0;
    name_pattern.clear();

    // The new-file records (one block each) sit in the chains until the
    // update pass moves them into the list.
    auto free_records = [](EntryRecord* r) {
        while (r) {
            EntryRecord* next = r->next;
            std::free(r);
            r = next;
        }
    };
    free_records(new_file_table.first);
    reset_new_file_table();
    free_records(new_file_list);
    new_file_list = nullptr;
    replace_count = 0;
    new_file_count = 0;
    latest_date_time = 0;

    archive.is_new = false;
    archive.attributes = 0;
    archive.size = 0;
    archive.end_record_offset = 0;
    archive.file_name.clear();
    copy_back_active = false;

    std::free(thread_io.work_area);
    thread_io.work_area = nullptr;
    buffer_sizes.work_area_size = 0;
    run_files.archive_position = 0;
    thread_io.last_read_failed = false;
    run_files.temp_letter = 'A';

    compression = CompressionResult{};
    forget_stored_states();
    input.handle = -1;
    input.pos = nullptr;
    input.left = 0;
    input.total = 0;
    input.read_failed = false;
    input.limit = UINT64_MAX;
    crc_suspended = false;
}
