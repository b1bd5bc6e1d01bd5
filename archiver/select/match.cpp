// Testing archive entries against the file specifications (-d, -v).
#include "archiver/select/match.h"

#include <string>

#include "archiver/select/specs.h"
#include "archiver/select/wildcard.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/records.h"

namespace {

bool matches_name(std::string name, const SpecRecord* first, const SpecRecord* last) {
    upper_case(name);
    size_t base_start = name_part(name);  // also turns '\' into '/'
    const char* whole = name.c_str();
    const char* base = whole + base_start;
    for (const SpecRecord* wanted = first; wanted != last; wanted = wanted->next) {
        bool has_path = wanted->text.find('/') != std::string::npos;
        if (wild_match(wanted->text.c_str(), has_path ? whole : base)) return true;
    }
    return false;
}

// A name is matched as stored and, when that differs, as the UTF-8 name
// it stands for (the form in which it is listed and typed).
bool matches(const EntryRecord* entry, const SpecRecord* first, const SpecRecord* last) {
    std::string stored(reinterpret_cast<const char*>(entry_name(entry)), entry_name_length(entry));
    if (matches_name(stored, first, last)) return true;
    std::string unicode = entry_unicode_name(entry);
    return unicode != stored && matches_name(unicode, first, last);
}

}  // namespace

bool entry_matches_specs(const EntryRecord* entry) { return matches(entry, spec_list, nullptr); }

bool entry_matches_spec(const EntryRecord* entry, const SpecRecord* spec) { return matches(entry, spec, spec->next); }
