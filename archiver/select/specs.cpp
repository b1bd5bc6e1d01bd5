// File specifications and list files.
#include "archiver/select/specs.h"

#include <new>

#include "archiver/base/errors.h"
#include "archiver/base/reasons.h"
#include "archiver/base/settings.h"
#include "archiver/store/buffers.h"
#include "messages.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

SpecRecord* spec_list = nullptr;
size_t spec_prefix_len = 0;
std::string name_pattern;

// Folds ASCII letters only; bytes outside a-z, accented ones included, stay as they are.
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
    // For "A:DIR/X.C" the last separator is at 5, so the result is 6; with no separator the whole
    // text is the name.
    return at == std::string::npos ? 0 : at + 1;
}

void add_spec(std::string text) {
    std::string typed = text;
    upper_case(text);
    SpecRecord* record = new (std::nothrow) SpecRecord{spec_list, std::move(text), std::move(typed)};
    if (!record) error_exit_plain(msg_no_memory, exit_no_memory_spec);
    spec_list = record;
}

namespace {

// The words of a list file as they are read.  A space, CR or LF ends a word,
// as on DOS.  A word that begins with a quote (which a DOS name never holds)
// is a quoted name, "with space/f f.txt": it runs to a quote followed by a
// space, a line end or the end of the list, and everything between the two
// quotes is the name, spaces and quotes included.  A quoted name that a line
// end reaches before its closing quote is split as an unquoted line is, its
// quote kept.
struct ListWords {
    std::string word;
    std::string raw;  // a quoted name's bytes as read, opening quote included
    bool quoted = false;
    bool quote_seen = false;  // a quote inside a quoted name: it closes it when a separator follows
    int count = 0;
};

bool is_separator(uint8_t b) { return b == ' ' || b == '\r' || b == '\n'; }

void take_word(ListWords& list) {
    if (!list.word.empty()) {
        add_spec(list.word);
        ++list.count;
    }
    list.word.clear();
}

// An unclosed quoted name: its bytes split as an unquoted line's are.
void take_unclosed(ListWords& list) {
    list.word.clear();
    for (char c : list.raw) {
        if (c == ' ')
            take_word(list);
        else
            list.word += c;
    }
    take_word(list);
    list.raw.clear();
    list.quoted = false;
    list.quote_seen = false;
}

void take_byte(ListWords& list, uint8_t b) {
    if (list.quoted) {
        if (list.quote_seen) {
            list.quote_seen = false;
            if (is_separator(b)) {  // the closing quote
                take_word(list);
                list.raw.clear();
                list.quoted = false;
                return;
            }
            list.word += '"';
        }
        if (b == '\r' || b == '\n') {
            take_unclosed(list);
        } else if (b == '"') {
            list.quote_seen = true;
            list.raw += '"';
        } else {
            list.word += static_cast<char>(b);
            list.raw += static_cast<char>(b);
        }
    } else if (is_separator(b)) {
        take_word(list);
    } else if (b == '"' && list.word.empty()) {
        list.quoted = true;
        list.raw.assign(1, '"');
    } else {
        list.word += static_cast<char>(b);
    }
}

// The end of the list (Ctrl-Z or the end of the file) ends a word in progress.
void end_list(ListWords& list) {
    if (list.quoted && list.quote_seen) {
        take_word(list);
        list.quoted = false;
    } else if (list.quoted) {
        take_unclosed(list);
    } else {
        take_word(list);
    }
}

}  // namespace

int read_list_file(const std::string& path) {
    int handle = dos_open(path.c_str(), settings.shared_read_mode);
    if (handle < 0) error_exit(msg_cannot_open, path.c_str(), failure_reason(), exit_cannot_open);
    ListWords list;
    uint8_t chunk[4096];
    bool ended = false;
    while (!ended) {
        size_t n = read_bytes(handle, chunk, sizeof chunk);
        if (n == 0) break;  // the end of the file, or a read error, ends the list
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i] == 0x1A) {
                ended = true;
                break;
            }
            take_byte(list, chunk[i]);
        }
    }
    end_list(list);
    close_handle(handle);
    return list.count;
}

// Relinks the records in place, C-B-A becoming A-B-C; a second call would reverse them again.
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
    // name_part rewrites backslashes, so it works on a copy: "SRC\*.C" gives prefix length 4,
    // pattern "*.C" and returns "SRC/".
    std::string copy = spec;
    spec_prefix_len = name_part(copy);
    name_pattern = copy.substr(spec_prefix_len);
    return copy.substr(0, spec_prefix_len);
}

std::string exact_typed_name(const SpecRecord* spec) {
    std::string copy = spec->typed;
    std::string name = copy.substr(name_part(copy));
    if (name.find_first_of("*?") != std::string::npos) return std::string();
    return name;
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
