// The -v listing: sorts the entry table in the chosen order, shows every
// entry that matches the specifications, and ends with the totals.
#include "archiver/listing/listing.h"
#include "archiver/run/console_out.h"
#include "archiver/run/errors.h"
#include "archiver/run/settings.h"
#include "archiver/select/match.h"
#include "archiver/select/sort.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

namespace {

// Any order number outside 1 to 4 falls back to sorting by offset.
EntryCompare order_compare(int list_order) {
    switch (list_order) {
        case 1: return compare_by_name;
        case 2: return compare_by_date;
        case 3: return compare_by_size;
        case 4: return compare_by_ratio;
        default: return compare_by_offset;
    }
}

void put_heading() {
    end_line();
    put_text(msg_list_title_1);
    put_spaces(4);
    put_line(msg_list_title_2);
    put_rule(1, 7);
    put_rule(2, 6);
    put_rule(3, 6);
    put_rule(1, 5);
    put_rule(3, 4);
    put_rule(4, 4);
    put_rule(3, 4);
    end_line();
}

// The sums are kept in 64 bits: the columns show the last eight digits of
// the true totals, and the saving is that of the true totals.
void put_totals(uint64_t uncompressed, uint64_t compressed, uint32_t shown) {
    put_rule(1, 7);
    put_rule(10, 7);
    put_rule(2, 3);
    put_rule(19, 8);
    end_line();
    // The remainder is taken before the cast, since the cast alone would keep the sum modulo 2^32:
    // 4,300,000,123 must show as 123, not as 5032827.
    put_number8(static_cast<uint32_t>(uncompressed % 100000000u));
    put_spaces(9);
    put_number8(static_cast<uint32_t>(compressed % 100000000u));
    put_two_spaces();
    // put_percent takes 32-bit sizes, so both sums are halved together until they fit, which keeps
    // their ratio but for rounding: 6,000,000,000 and 3,000,000,000 become 3,000,000,000 and
    // 1,500,000,000, still a saving of 50 %.
    while (uncompressed > 0xFFFFFFFFu || compressed > 0xFFFFFFFFu) {
        uncompressed >>= 1;
        compressed >>= 1;
    }
    put_percent(static_cast<uint32_t>(compressed), static_cast<uint32_t>(uncompressed));
    put_spaces(19);
    put_number8(shown);
    end_line();
}

}  // namespace

void list_archive() {
    // A table without slots counts as empty, so both the sort and the loop are skipped.
    uint32_t c = entry_table.slots ? entry_table.count : 0;
    // The sort reorders the slots themselves; nothing after the loop needs the earlier order,
    // because the run ends in this function.
    if (c > 0) sort_table(entry_table.slots, entry_table.slots + c, order_compare(settings.list_order));

    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;
    uint32_t shown = 0;
    for (uint32_t i = 0; i < c; ++i) {
        const EntryRecord* e = entry_table.slots[i];
        if (!entry_matches_specs(e)) continue;
        if (settings.list_technical) {
            put_entry_details(e);
        } else {
            // The heading waits for the first match, so a listing that matches nothing shows the
            // no-entries text without a heading above it.
            if (shown == 0) put_heading();
            put_entry_line(e);
        }
        total_uncompressed += rec32(e, kRecUncompressedSize);
        total_compressed += rec32(e, kRecCompressedSize);
        ++shown;
    }

    close_handle(run_files.archive_slot.handle);
    // The slot is marked empty at once so that it doesn't keep the number of a closed handle.
    run_files.archive_slot.handle = -1;

    // The detailed form has neither totals nor a no-entries text: without a match it prints
    // nothing here.
    if (!settings.list_technical) {
        if (shown > 0) {
            put_totals(total_uncompressed, total_compressed, shown);
        } else {
            end_line();
            put_text(msg_list_no_entries);
            end_line();
        }
    }
    // This call must not return, as the function is declared noreturn; it also stands after the
    // last output.
    dos_exit(exit_ok);
}
