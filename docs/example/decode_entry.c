/* decode_entry: reads ZIP entries with libunhoard.
 *
 *   decode_entry ARCHIVE NAME   writes entry NAME's data to standard output
 *   decode_entry ARCHIVE        tests every entry: its data decoded and its
 *                               CRC-32 checked, one line each
 *
 * Exit code 0 when every entry asked for is sound, 1 when one is damaged,
 * 2 for a usage or file error.  Entries of methods the library does not
 * read (deflated, and the rest) and encrypted ones are named and skipped.
 *
 * Built against an installed library:
 *   cc decode_entry.c $(pkg-config --cflags --libs libunhoard)
 *
 * The archive is read whole into memory to keep the example short; the
 * data goes through the decoder in small pieces all the same, as it would
 * from a file.  The sizes come from the central directory, so entries
 * written with data descriptors read too.  ZIP64 is left out. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unhoard.h>

static uint32_t crc_table[256];

static void crc_init(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

static uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n) {
    crc = ~crc;
    while (n--) crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static unsigned get16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static uint32_t get32(const unsigned char *p) { return get16(p) | (uint32_t)get16(p + 2) << 16; }

/* Decodes one entry's data; writes it to `out` when not null.  Returns 0
 * when sound, 1 otherwise (with the reason on standard error). */
static int decode(const char *name, unsigned method, unsigned flags, const unsigned char *data, size_t packed,
                  uint32_t size, uint32_t crc, FILE *out) {
    unhoard_params p;
    unhoard_decoder *d;
    unhoard_params_init(&p);
    p.method = method;
    p.flags = flags;
    p.uncompressed_size = size;
    p.output_limit = size; /* never more than the header says */
    int r = unhoard_decoder_new(&p, &d);
    if (r != UNHOARD_OK) {
        fprintf(stderr, "%s: %s\n", name, unhoard_error_text(r));
        return 1;
    }
    unsigned char room[4096];
    uint32_t got_crc = 0;
    size_t at = 0;
    do {
        /* The input in pieces of up to 1000 bytes, the last said to be so. */
        size_t piece = packed - at < 1000 ? packed - at : 1000;
        const unsigned char *in = data + at;
        size_t in_left = piece;
        at += piece;
        do {
            unsigned char *o = room;
            size_t o_left = sizeof room;
            r = unhoard_decode(d, &in, &in_left, &o, &o_left, at == packed);
            got_crc = crc_update(got_crc, room, (size_t)(o - room));
            if (out) fwrite(room, 1, (size_t)(o - room), out);
        } while (r == UNHOARD_OK && in_left > 0);
        /* At the end of the input the decoder may still hold output. */
        while (r == UNHOARD_OK && at == packed) {
            unsigned char *o = room;
            size_t o_left = sizeof room;
            r = unhoard_decode(d, &in, &in_left, &o, &o_left, 1);
            got_crc = crc_update(got_crc, room, (size_t)(o - room));
            if (out) fwrite(room, 1, (size_t)(o - room), out);
        }
    } while (r == UNHOARD_OK);
    int bad = 0;
    if (r != UNHOARD_END) {
        char why[200];
        unhoard_decoder_message(d, why, sizeof why);
        fprintf(stderr, "%s: %s (%s)\n", name, why, unhoard_error_text(r));
        bad = 1;
    } else if (got_crc != crc) {
        fprintf(stderr, "%s: CRC-32 is %08lx, the archive says %08lx\n", name, (unsigned long)got_crc,
                (unsigned long)crc);
        bad = 1;
    }
    unhoard_decoder_free(d);
    return bad;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: decode_entry ARCHIVE [NAME]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    size_t cap = 1 << 16, n = 0;
    unsigned char *zip = malloc(cap);
    for (size_t got; zip && (got = fread(zip + n, 1, cap - n, f)) > 0;) {
        n += got;
        if (n == cap) zip = realloc(zip, cap *= 2);
    }
    fclose(f);
    if (!zip) return 2;
    crc_init();

    /* The end record: its signature within the last 64 kB + 22 bytes. */
    long end = -1;
    for (long i = (long)n - 22; i >= 0 && i >= (long)n - 22 - 65535; i--)
        if (get32(zip + i) == 0x06054b50) {
            end = i;
            break;
        }
    if (end < 0) {
        fprintf(stderr, "%s: not a ZIP archive\n", argv[1]);
        return 2;
    }
    unsigned entries = get16(zip + end + 10);
    size_t at = get32(zip + end + 16);
    int damaged = 0, found = 0;
    for (unsigned e = 0; e < entries; e++) {
        if (at + 46 > n || get32(zip + at) != 0x02014b50) {
            fprintf(stderr, "%s: the central directory is damaged\n", argv[1]);
            return 2;
        }
        const unsigned char *c = zip + at;
        unsigned flags = get16(c + 8), method = get16(c + 10), name_len = get16(c + 28);
        uint32_t crc = get32(c + 16), packed = get32(c + 20), size = get32(c + 24), local = get32(c + 42);
        char name[1024];
        snprintf(name, sizeof name, "%.*s", (int)name_len, (const char *)c + 46);
        at += 46 + name_len + get16(c + 30) + get16(c + 32);
        if (argc == 3 && strcmp(name, argv[2]) != 0) continue;
        found = 1;
        if (local + 30 > n || get32(zip + local) != 0x04034b50) {
            fprintf(stderr, "%s: no local header\n", name);
            damaged = 1;
            continue;
        }
        size_t data = local + 30 + get16(zip + local + 26) + get16(zip + local + 28);
        if (data + packed > n) {
            fprintf(stderr, "%s: the data runs past the end of the archive\n", name);
            damaged = 1;
            continue;
        }
        if (flags & 1 || method > 6) {
            printf("%s: skipped (%s)\n", name, flags & 1 ? "encrypted" : "a method libunhoard does not read");
            continue;
        }
        int bad = decode(name, method, flags, zip + data, packed, size, crc, argc == 3 ? stdout : NULL);
        if (argc == 2) printf("%s: %s\n", name, bad ? "damaged" : "ok");
        damaged |= bad;
    }
    free(zip);
    if (argc == 3 && !found) {
        fprintf(stderr, "%s: no entry %s\n", argv[1], argv[2]);
        return 2;
    }
    return damaged;
}
