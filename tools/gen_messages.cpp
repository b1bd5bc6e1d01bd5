// Builds the archiver's message store from its readable source.
//
//   gen_messages SOURCE OUT_HEADER OUT_SOURCE
//
// The source holds message blocks and display blocks:
//
//   block NAME                 start a message block (texts back to back)
//   ROLE "text" ["more"...]    one text of the current block
//   display ROLE SHIFT         start a display block with its shift (1..7)
//   "text" ...                 lines of the display block
//   end                        end of the display block
//
// Texts take the escapes \n \t \b \\ \" and \xHH, and @VERSION@ for the
// program's version.  A message block is stored scrambled as a whole; a
// display block of n characters is stored as n + 1 bytes holding the text's
// bits shifted right by SHIFT, and its first n bytes are then scrambled.
// The scramble XORs byte i of an n-byte block with the low eight bits of
// n - i, so the same operation makes it readable again.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Text {
    std::string role;
    std::string bytes;
};

struct Block {
    std::string name;
    std::vector<Text> texts;
};

struct Display {
    std::string role;
    int shift = 1;
    std::string bytes;
};

[[noreturn]] void fail(int line, const std::string& why) {
    std::cerr << "gen_messages: line " << line << ": " << why << "\n";
    std::exit(1);
}

// "@VERSION@" in a text stands for the program's version (the project's
// version, which the build passes as HOARDEX_VERSION).
const std::string kVersionWord = "VERSION@";

// Reads the quoted strings of a line, starting at `pos`, and appends their
// unescaped bytes to `out`.
void read_strings(const std::string& text, size_t pos, int line, std::string& out) {
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        if (c == '#') return;
        if (c != '"') fail(line, "expected a quoted text");
        ++pos;
        for (;;) {
            if (pos >= text.size()) fail(line, "unterminated text");
            c = text[pos++];
            if (c == '"') break;
            if (c == '@' && text.compare(pos, kVersionWord.size(), kVersionWord) == 0) {
                out += HOARDEX_VERSION;
                pos += kVersionWord.size();
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size()) fail(line, "bad escape");
            c = text[pos++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'x': {
                    if (pos + 2 > text.size()) fail(line, "bad \\x escape");
                    out += static_cast<char>(std::stoi(text.substr(pos, 2), nullptr, 16));
                    pos += 2;
                    break;
                }
                default: fail(line, "unknown escape");
            }
        }
    }
}

void scramble(std::vector<unsigned char>& bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] ^= static_cast<unsigned char>((n - i) & 0xFF);
}

void write_array(std::ostream& out, const std::string& name, const std::vector<unsigned char>& bytes) {
    out << "unsigned char " << name << "[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n    ";
        out << static_cast<unsigned>(bytes[i]) << ",";
    }
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: gen_messages SOURCE OUT_HEADER OUT_SOURCE\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "gen_messages: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<Block> blocks;
    std::vector<Display> displays;
    bool in_display = false;
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos || raw[start] == '#') continue;
        std::istringstream words(raw.substr(start));
        std::string word;
        words >> word;
        if (in_display) {
            if (word == "end") {
                in_display = false;
                continue;
            }
            read_strings(raw, start, line, displays.back().bytes);
            continue;
        }
        if (word == "block") {
            Block b;
            words >> b.name;
            blocks.push_back(b);
        } else if (word == "display") {
            Display d;
            words >> d.role >> d.shift;
            if (d.shift < 1 || d.shift > 7) fail(line, "shift must be 1 to 7");
            displays.push_back(d);
            in_display = true;
        } else {
            if (blocks.empty()) fail(line, "text outside a block");
            Text t;
            t.role = word;
            size_t after = raw.find(word, start) + word.size();
            read_strings(raw, after, line, t.bytes);
            blocks.back().texts.push_back(t);
        }
    }
    if (in_display) fail(line, "display block without end");

    std::ofstream header(argv[2]);
    std::ofstream source(argv[3]);
    header << "// Generated by gen_messages from the message source; do not edit.\n"
              "#pragma once\n\n"
              "// A display block: `length` characters stored bit-shifted in\n"
              "// length + 1 bytes, the first `length` of them scrambled.\n"
              "struct DisplayBlock {\n"
              "    unsigned char* bytes;\n"
              "    unsigned length;\n"
              "    unsigned shift;\n"
              "};\n\n";
    source << "// Generated by gen_messages from the message source; do not edit.\n"
              "#include \"messages.h\"\n\n";

    for (const Block& b : blocks) {
        std::vector<unsigned char> bytes;
        std::vector<size_t> offsets;
        for (const Text& t : b.texts) {
            offsets.push_back(bytes.size());
            bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.end());
            bytes.push_back(0);
        }
        scramble(bytes, bytes.size());
        std::string array = "message_block_" + b.name;
        header << "extern unsigned char " << array << "[" << bytes.size() << "];\n";
        header << "constexpr unsigned " << array << "_size = " << bytes.size() << ";\n";
        write_array(source, array, bytes);
        for (size_t i = 0; i < b.texts.size(); ++i) {
            header << "extern const char* const " << b.texts[i].role << ";\n";
            source << "const char* const " << b.texts[i].role << " = reinterpret_cast<const char*>(" << array << " + "
                   << offsets[i] << ");\n";
        }
        header << "\n";
    }
    for (const Display& d : displays) {
        size_t n = d.bytes.size();
        std::vector<unsigned char> bytes(n + 1, 0);
        // Shift the text's bits right by `shift` across n + 1 bytes.
        for (size_t i = 0; i < n; ++i) {
            unsigned c = static_cast<unsigned char>(d.bytes[i]);
            bytes[i] |= static_cast<unsigned char>(c >> d.shift);
            bytes[i + 1] |= static_cast<unsigned char>((c << (8 - d.shift)) & 0xFF);
        }
        scramble(bytes, n);
        std::string array = d.role + "_bytes";
        write_array(source, array, bytes);
        header << "extern const DisplayBlock " << d.role << ";\n";
        source << "const DisplayBlock " << d.role << " = {" << array << ", " << n << ", " << d.shift << "};\n";
    }
    return header && source ? 0 : 1;
}
