// The -v listing: sorts the entry table in the chosen order, shows every
// entry that matches the specifications, and ends with the totals.
#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/listing/listing.h"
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

// How many digits a figure has.
int digits_of(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Extra columns that a size column needs beyond its eight.  The totals are
// the widest figures of their columns.
int extra_width(uint64_t total) {
    int n = digits_of(total);
    return n > 8 ? n - 8 : 0;
}

void put_heading(const SizeColumns& columns) {
    int more_uncompressed = columns.uncompressed - 8;
    int more_compressed = columns.compressed - 8;
    end_line();
    // The first title text names the length and method columns in its first
    // 16 characters; a wider column moves the titles after it.
    put_spaces(more_uncompressed);
    put_bytes(msg_list_title_1, 16);
    put_spaces(more_compressed);
    put_text(msg_list_title_1 + 16);
    put_spaces(4);
    put_line(msg_list_title_2);
    put_rule(1, 7 + more_uncompressed);
    put_rule(2, 6);
    put_rule(3, 6 + more_compressed);
    put_rule(1, 5);
    put_rule(3, 4);
    put_rule(4, 4);
    put_rule(3, 4);
    end_line();
}

// The sums are kept in 64 bits and shown whole; the saving is that of the
// true totals.
void put_totals(uint64_t uncompressed, uint64_t compressed, uint32_t shown, const SizeColumns& columns) {
    put_rule(1, 7 + columns.uncompressed - 8);
    put_rule(10, 7 + columns.compressed - 8);
    put_rule(2, 3);
    put_rule(19, 8);
    end_line();
    put_number(uncompressed, columns.uncompressed);
    put_spaces(9);
    put_number(compressed, columns.compressed);
    put_two_spaces();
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
    uint32_t c = entry_table.slots ? entry_table.count : 0;
    if (c > 0) sort_table(entry_table.slots, entry_table.slots + c, order_compare(settings.list_order));

    // The totals first: they set the widths of the size columns.
    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;
    uint32_t shown = 0;
    for (uint32_t i = 0; i < c; ++i) {
        const EntryRecord* e = entry_table.slots[i];
        if (!entry_matches_specs(e)) continue;
        total_uncompressed += rec32(e, kRecUncompressedSize);
        total_compressed += rec32(e, kRecCompressedSize);
        ++shown;
    }
    SizeColumns columns;
    columns.uncompressed += extra_width(total_uncompressed);
    columns.compressed += extra_width(total_compressed);
    bool first = true;
    for (uint32_t i = 0; i < c; ++i) {
        const EntryRecord* e = entry_table.slots[i];
        if (!entry_matches_specs(e)) continue;
        if (settings.list_technical) {
            put_entry_details(e);
        } else {
            if (first) put_heading(columns);
            put_entry_line(e, columns);
        }
        first = false;
    }

    close_handle(run_files.archive_slot.handle);
    run_files.archive_slot.handle = -1;

    if (!settings.list_technical) {
        if (shown > 0) {
            put_totals(total_uncompressed, total_compressed, shown, columns);
        } else {
            end_line();
            put_text(msg_list_no_entries);
            end_line();
        }
    }
    dos_exit(exit_ok);
}
