// File specifications and list files.
#include "archiver/select/specs.h"

#include <new>

#include "archiver/run/errors.h"
#include "archiver/run/reasons.h"
#include "archiver/run/settings.h"
#include "archiver/store/buffers.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

SpecRecord* spec_list = nullptr;
size_t spec_prefix_len = 0;
std::string name_pattern;

void upper_case(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
}

std::string& forward_slashes(std::string& text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

size_t name_part(std::string& path) {
    forward_slashes(path);
    size_t at = path.find_last_of("/:");
    return at == std::string::npos ? 0 : at + 1;
}

void add_spec(std::string text) {
    std::string typed = text;
    upper_case(text);
    SpecRecord* record = new (std::nothrow) SpecRecord{spec_list, std::move(text), std::move(typed)};
    if (!record) error_exit_plain(msg_no_memory, exit_no_memory_spec);
    spec_list = record;
}

int read_list_file(const std::string& path) {
    int handle = dos_open(path.c_str(), settings.shared_read_mode);
    if (handle < 0) error_exit(msg_cannot_open, path.c_str(), failure_reason(), exit_cannot_open);
    int count = 0;
    std::string word;
    uint8_t chunk[4096];
    bool ended = false;
    while (!ended) {
        size_t n = read_bytes(handle, chunk, sizeof chunk);
        if (n == 0) break;  // the end of the file, or a read error, ends the list
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = chunk[i];
            if (b == 0x1A) {
                ended = true;
                break;
            }
            if (b == ' ' || b == '\r' || b == '\n') {
                if (!word.empty()) {
                    add_spec(word);
                    ++count;
                    word.clear();
                }
            } else {
                word += static_cast<char>(b);
            }
        }
    }
    if (!word.empty()) {
        add_spec(word);
        ++count;
    }
    close_handle(handle);
    return count;
}

void restore_spec_order() {
    SpecRecord* reversed = nullptr;
    while (spec_list) {
        SpecRecord* next = spec_list->next;
        spec_list->next = reversed;
        reversed = spec_list;
        spec_list = next;
    }
    spec_list = reversed;
}

std::string with_default_extension(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
    // The extension takes the case of the name it is added to.
    size_t start = name.find_last_of("/:");
    start = start == std::string::npos ? 0 : start + 1;
    bool upper = name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", start) != std::string::npos;
    std::string extension = msg_default_extension;
    if (!upper)
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return name + extension;
}

std::string archive_name_for(const std::string& typed) {
    std::string name = with_default_extension(typed);
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start == name.size()) return name;
    return name.substr(0, start) + dos_disk_name(name.c_str());
}

std::string split_spec(const std::string& spec) {
    std::string copy = spec;
    spec_prefix_len = name_part(copy);
    name_pattern = copy.substr(spec_prefix_len);
    return copy.substr(0, spec_prefix_len);
}

void reset_specs() {
    while (spec_list) {
        SpecRecord* next = spec_list->next;
        delete spec_list;
        spec_list = next;
    }
    spec_prefix_len = 0;
    name_pattern.clear();
}
