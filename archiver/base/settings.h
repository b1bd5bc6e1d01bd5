// The run-time settings of one hoardex run: filled by start-up and the
// option pass, read by every later step.
#pragma once

#include <cstdint>
#include <string>

struct Settings {
    int output_handle = 1;        // every console write goes here (-# changes it)
    char switch_char = '-';       // an argument starting with '-' or this is options
    int shared_read_mode = 0x20;  // mode of every read-only open
    std::string temp_dir;         // directory of temporary work files: empty or ending in '/'
    std::string archive_name;     // upper case, slashes, default extension applied
    uint16_t option_mask = 0;     // one bit per option letter given
    bool temp_archive_dir_given = false;
    std::string temp_archive_dir;   // -b: as typed; an existing directory named without its separator counts as one
    bool delete_mode = false;       // -d
    bool reduce_requested = false;  // -e
    int reduce_factor_text = 0;     // 0 = never reduce text files
    int reduce_factor_binary = 0;   // 0 = never reduce binary files
    bool trial_text = false;        // -ex: text files both ways, the smaller wins
    bool freshen_mode = false;      // -f
    bool archive_bit_mode = false;  // -i
    bool move_mode = false;         // -m
    bool date_archive = false;      // -o
    bool store_paths = false;       // -p
    bool recurse = false;           // -r
    bool update_mode = false;       // -u
    bool list_mode = false;         // -v
    int list_order = 0;             // 0 archive order, 1 name, 2 date, 3 size, 4 ratio
    bool list_technical = false;    // -vt
    bool comment_mode = false;      // -z
    bool encrypt = false;           // --encrypt or --password-file: new entries encrypted
    std::string password;           // their password (never from the command line)
};

extern Settings settings;

// Bits of option_mask.
constexpr uint16_t kOptA = 0x001;
constexpr uint16_t kOptD = 0x002;
constexpr uint16_t kOptF = 0x004;
constexpr uint16_t kOptI = 0x008;
constexpr uint16_t kOptM = 0x010;
constexpr uint16_t kOptP = 0x020;
constexpr uint16_t kOptR = 0x040;
constexpr uint16_t kOptU = 0x080;
constexpr uint16_t kOptV = 0x100;
constexpr uint16_t kOptE = 0x200;
constexpr uint16_t kOptB = 0x400;
constexpr uint16_t kOptZ = 0x800;
