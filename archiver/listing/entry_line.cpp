// One entry of the plain listing: sizes, method, saving, date, time, name.
#include "archiver/base/console_out.h"
#include "archiver/listing/listing.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/records.h"

void put_entry_line(const EntryRecord* entry, const SizeColumns& columns) {
    uint32_t uncompressed = rec32(entry, kRecUncompressedSize);
    uint32_t compressed = rec32(entry, kRecCompressedSize);
    uint16_t date = rec16(entry, kRecModDate);
    uint16_t time = rec16(entry, kRecModTime);
    put_number(uncompressed, columns.uncompressed);
    put_two_spaces();
    put_method_name(rec16(entry, kRecMethod));
    put_number(compressed, columns.compressed);
    put_two_spaces();
    put_percent(compressed, uncompressed);
    put_two_spaces();
    // month-day-year; the year two digits of 1980 + the DOS year field.
    put_triple((date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 80u, '-');
    put_two_spaces();
    put_two_digits(time >> 11);
    put_char(':');
    put_two_digits((time >> 5) & 0x3F);
    put_two_spaces();
    put_entry_name(entry);
    end_line();
}
