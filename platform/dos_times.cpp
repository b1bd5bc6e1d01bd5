// File date and time (DOS 5700h / 5701h): the modification time as DOS
// packed words in local time.  The date word holds year-1980 in bits 9-15,
// the month in 5-8 and the day in 0-4; the time word hours in 11-15, minutes
// in 5-10 and seconds/2 in 0-4.  Times outside what the words can hold are
// clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
#include <sys/stat.h>

#include <ctime>

#include "platform/dos_internal.h"

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

uint16_t pack_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - kFirstYear) << 9) | (month << 5) | day);
}

uint16_t pack_time(int hours, int minutes, int seconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

void layer_pack_time(time_t seconds, uint16_t* date, uint16_t* time) {
    struct tm local {};
    bool known = localtime_r(&seconds, &local) != nullptr;
    int year = known ? local.tm_year + 1900 : (seconds < 0 ? kFirstYear - 1 : kLastYear + 1);
    if (year < kFirstYear) {
        *date = pack_date(kFirstYear, 1, 1);
        *time = 0;
    } else if (year > kLastYear) {
        *date = pack_date(kLastYear, 12, 31);
        *time = pack_time(23, 59, 58);
    } else {
        *date = pack_date(year, local.tm_mon + 1, local.tm_mday);
        // A leap second (60) is kept within the field.
        *time = pack_time(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
    }
}

bool dos_get_file_time(int handle, uint16_t* date, uint16_t* time) {
    layer_enter();
    struct stat st;
    if (fstat(handle, &st) != 0) {
        layer_fail(errno);
        return false;
    }
    layer_pack_time(st.st_mtim.tv_sec, date, time);
    return true;
}

bool dos_time_to_seconds(uint16_t date, uint16_t time, int64_t* seconds) {
    // Fields out of their range (a month or day of 0, the hour 24 and up)
    // are clamped, not carried over into the next field: the date word 0
    // is 1980-01-01.
    int year = (date >> 9) + kFirstYear;
    int month = clamp((date >> 5) & 0x0F, 1, 12);
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = clamp(date & 0x1F, 1, days_in_month(year, month));
    local.tm_hour = clamp(time >> 11, 0, 23);
    local.tm_min = clamp((time >> 5) & 0x3F, 0, 59);
    local.tm_sec = clamp((time & 0x1F) * 2, 0, 58);
    local.tm_isdst = -1;  // whatever daylight saving time says for that day
    time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

bool dos_set_file_time(int handle, uint16_t date, uint16_t time) {
    layer_enter();
    int64_t seconds = 0;
    if (!dos_time_to_seconds(date, time, &seconds)) {
        layer_fail(EINVAL);
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (futimens(handle, times) != 0) {
        layer_fail(errno);
        return false;
    }
    return true;
}
