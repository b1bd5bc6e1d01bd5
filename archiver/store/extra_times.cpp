// Modification times in extra fields.
#include "archiver/store/extra_times.h"

#include "common/bytes.h"
#include "platform/dos.h"

namespace {

constexpr uint16_t kExtendedTimestamp = 0x5455;  // flags, then mtime (bit 0), atime, ctime: 32-bit Unix times
constexpr uint16_t kInfoZipUnix = 0x5855;        // atime, mtime (32-bit Unix times), then uid and gid
constexpr uint16_t kNtfs = 0x000A;               // 4 reserved bytes, then tagged attributes
constexpr uint16_t kNtfsTimes = 0x0001;          // mtime, atime, ctime: 64-bit, 100 ns since 1601
constexpr int64_t kSeconds1601To1970 = 11644473600;

void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

void set_ntfs_time(uint8_t* data, size_t size, int64_t seconds) {
    size_t at = 4;
    while (at + 4 <= size) {
        uint16_t tag = get16(data + at);
        size_t tag_size = get16(data + at + 2);
        if (at + 4 + tag_size > size) return;
        if (tag == kNtfsTimes && tag_size >= 24) {
            put64(data + at + 4, static_cast<uint64_t>(seconds + kSeconds1601To1970) * 10000000u);
            return;
        }
        at += 4 + tag_size;
    }
}

// The 32-bit Unix times end on 2106-02-07; a later DOS date (they run to
// 2107) gets the latest time the field holds, never one wrapped around to
// the 1970s.  Readers take the field as unsigned.
uint32_t unix32(int64_t seconds) {
    return seconds > int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

}  // namespace

void set_extra_times(uint8_t* extra, size_t length, uint16_t date, uint16_t time) {
    int64_t seconds = 0;
    if (length == 0 || !dos_time_to_seconds(date, time, &seconds)) return;
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t id = get16(extra + at);
        size_t size = get16(extra + at + 2);
        if (at + 4 + size > length) return;  // a field cut short: nothing of it is trusted
        uint8_t* data = extra + at + 4;
        if (id == kExtendedTimestamp && size >= 5 && (data[0] & 1))
            put32(data + 1, unix32(seconds));
        else if (id == kInfoZipUnix && size >= 8)
            put32(data + 4, unix32(seconds));
        else if (id == kNtfs && size >= 4)
            set_ntfs_time(data, size, seconds);
        at += 4 + size;
    }
}
