#!/usr/bin/env python3
"""Writes the image decoder's test fixtures into tests/fixtures/images: small PNG, BMP, GIF,
JPEG and PSD files made by the encoders below from known pixels, each beside NAME.rgbt, the
pixels the decoder must give (little-endian 32-bit width and height, then red, green, blue and
transparency per pixel, 0 opaque).  JPEG fixtures hold flat 8x8 blocks of DC coefficients only,
so a decoder reproduces them to within rounding.  Run once; the outputs are committed."""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "images")


def pattern(w, h, alpha=False):
    """Distinct, deterministic RGBA pixels."""
    px = []
    for y in range(h):
        for x in range(w):
            a = 255 if not alpha else [255, 0, 128, 1, 200][(x + 2 * y) % 5]
            px.append(((x * 37 + y * 11) % 256, (x * 5 + y * 71 + 9) % 256, (x * y * 13 + 200) % 256, a))
    return px


def dump(name, w, h, px):
    """The expected decode: transparency = 255 - alpha; a fully transparent pixel is black."""
    b = bytearray(struct.pack("<II", w, h))
    for r, g, bl, a in px:
        b += bytes([0, 0, 0, 255]) if a == 0 else bytes([r, g, bl, 255 - a])
    open(os.path.join(OUT, name + ".rgbt"), "wb").write(b)


def save(name, data):
    open(os.path.join(OUT, name), "wb").write(data)


# ---- PNG --------------------------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth, colour, rows, extra=b"", interlace=0):
    """rows: the raw bytes of each scanline (or of each pass's scanlines), filter bytes included."""
    head = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def pack_bits(values, depth):
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc = (acc << depth) | v
        n += depth
        if n == 8:
            out.append(acc)
            acc = n = 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def png_fixtures():
    w, h = 7, 5
    px = pattern(w, h)
    rows = [b"\0" + b"".join(bytes(p[:3]) for p in px[y * w:(y + 1) * w]) for y in range(h)]
    save("rgb.png", png(w, h, 8, 2, rows)); dump("rgb.png", w, h, px)

    pa = pattern(w, h, alpha=True)
    rows = [b"\0" + b"".join(bytes(p) for p in pa[y * w:(y + 1) * w]) for y in range(h)]
    save("rgba.png", png(w, h, 8, 6, rows)); dump("rgba.png", w, h, pa)

    grey = [((x * 40 + y * 9) % 256) for y in range(h) for x in range(w)]
    rows = [b"\0" + bytes(grey[y * w:(y + 1) * w]) for y in range(h)]
    save("grey.png", png(w, h, 8, 0, rows)); dump("grey.png", w, h, [(v, v, v, 255) for v in grey])

    ga = [(v, [255, 0, 60][i % 3]) for i, v in enumerate(grey)]
    rows = [b"\0" + b"".join(bytes(p) for p in ga[y * w:(y + 1) * w]) for y in range(h)]
    save("grey-alpha.png", png(w, h, 8, 4, rows)); dump("grey-alpha.png", w, h, [(v, v, v, a) for v, a in ga])

    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 200, 10), (9, 8, 7)]
    idx = [(x + y) % 5 for y in range(h) for x in range(w)]
    plte = chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    rows = [b"\0" + bytes(idx[y * w:(y + 1) * w]) for y in range(h)]
    save("palette.png", png(w, h, 8, 3, rows, plte))
    dump("palette.png", w, h, [palette[i] + (255,) for i in idx])
    trns = [255, 0, 100, 255, 30]
    save("palette-trns.png", png(w, h, 8, 3, rows, plte + chunk(b"tRNS", bytes(trns))))
    dump("palette-trns.png", w, h, [palette[i] + (trns[i],) for i in idx])

    rows4 = [b"\0" + pack_bits(idx[y * w:(y + 1) * w], 4) for y in range(h)]
    save("palette-4bit.png", png(w, h, 4, 3, rows4, plte))
    dump("palette-4bit.png", w, h, [palette[i] + (255,) for i in idx])

    bits = [(x * 3 + y) % 2 for y in range(h) for x in range(w)]
    rows1 = [b"\0" + pack_bits(bits[y * w:(y + 1) * w], 1) for y in range(h)]
    save("grey-1bit.png", png(w, h, 1, 0, rows1))
    dump("grey-1bit.png", w, h, [(255 * b, 255 * b, 255 * b, 255) for b in bits])

    rows16 = [b"\0" + b"".join(struct.pack(">HHH", *((c << 8) | (c ^ 0x5A) for c in p[:3]))
                               for p in px[y * w:(y + 1) * w]) for y in range(h)]
    save("rgb-16bit.png", png(w, h, 16, 2, rows16)); dump("rgb-16bit.png", w, h, px)

    # Adam7: seven passes over a 9x9 RGBA picture.
    iw = ih = 9
    pi = pattern(iw, ih, alpha=True)
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    rows = []
    for x0, y0, dx, dy in passes:
        for y in range(y0, ih, dy):
            xs = list(range(x0, iw, dx))
            if xs:
                rows.append(b"\0" + b"".join(bytes(pi[y * iw + x]) for x in xs))
    save("interlaced.png", png(iw, ih, 8, 6, rows, interlace=1)); dump("interlaced.png", iw, ih, pi)


# ---- BMP --------------------------------------------------------------------------------------

def bmp(w, h, bpp, pixel_rows, palette=(), compression=0, header=40, masks=b"", top_down=False):
    """pixel_rows: bottom-up packed rows (padded here), or the RLE stream as one item."""
    if compression in (1, 2):
        data = pixel_rows[0]
    else:
        data = b"".join(r + b"\0" * (-len(r) % 4) for r in pixel_rows)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bpp, compression,
                       len(data), 2835, 2835, len(palette), 0)
    info += masks
    info += b"\0" * (header - len(info))
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pal) + len(data), 0, 0, 14 + len(info) + len(pal)) + info + pal + data


def bmp_fixtures():
    w, h = 7, 5
    px = pattern(w, h)
    bottom_up = [px[y * w:(y + 1) * w] for y in reversed(range(h))]
    save("rgb24.bmp", bmp(w, h, 24, [b"".join(bytes((p[2], p[1], p[0])) for p in r) for r in bottom_up]))
    dump("rgb24.bmp", w, h, px)
    save("top-down.bmp", bmp(w, h, 24, [b"".join(bytes((p[2], p[1], p[0])) for p in px[y * w:(y + 1) * w])
                                        for y in range(h)], top_down=True))
    dump("top-down.bmp", w, h, px)
    # 32 bits with the fourth byte reserved: all 0 or all 255, both opaque.
    for name, fill in (("rgb32-reserved0.bmp", 0), ("rgb32-reserved255.bmp", 255)):
        save(name, bmp(w, h, 32, [b"".join(bytes((p[2], p[1], p[0], fill)) for p in r) for r in bottom_up]))
        dump(name, w, h, px)

    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 200, 10), (9, 8, 7), (1, 2, 3),
               (100, 110, 120), (30, 60, 90)]
    idx = [(x * 3 + y) % 8 for y in range(h) for x in range(w)]
    rows_idx = [idx[y * w:(y + 1) * w] for y in reversed(range(h))]
    save("palette8.bmp", bmp(w, h, 8, [bytes(r) for r in rows_idx], palette))
    dump("palette8.bmp", w, h, [palette[i] + (255,) for i in idx])
    save("palette4.bmp", bmp(w, h, 4, [pack_bits(r, 4) for r in rows_idx], palette))
    dump("palette4.bmp", w, h, [palette[i] + (255,) for i in idx])
    bits = [i % 2 for i in idx]
    save("mono1.bmp", bmp(w, h, 1, [pack_bits([i % 2 for i in r], 1) for r in rows_idx], palette[:2]))
    dump("mono1.bmp", w, h, [palette[b] + (255,) for b in bits])

    # RGB565 through bit fields; 5 and 6 bits widen by repeating their high bits.
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    def widen(v, bits):
        v <<= 8 - bits
        return v | (v >> bits)
    q = [(p[0] >> 3, p[1] >> 2, p[2] >> 3) for p in px]
    rows565 = [b"".join(struct.pack("<H", (r << 11) | (g << 5) | b) for r, g, b in q[y * w:(y + 1) * w])
               for y in reversed(range(h))]
    data = b"".join(r + b"\0" * (-len(r) % 4) for r in rows565)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 16, 3, len(data), 0, 0, 0, 0) + masks
    save("rgb565.bmp", b"BM" + struct.pack("<IHHI", 14 + len(info) + len(data), 0, 0, 14 + len(info)) + info + data)
    dump("rgb565.bmp", w, h, [(widen(r, 5), widen(g, 6), widen(b, 5), 255) for r, g, b in q])

    # V4 header, 32 bits with an alpha mask.
    pa = pattern(w, h, alpha=True)
    v4masks = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    save("v4-alpha.bmp", bmp(w, h, 32, [b"".join(bytes((p[2], p[1], p[0], p[3])) for p in pa[y * w:(y + 1) * w])
                                        for y in reversed(range(h))], compression=3, header=108, masks=v4masks))
    dump("v4-alpha.bmp", w, h, pa)

    # RLE8: a run, literal pixels, end of line, a delta that skips pixels, end of bitmap.
    rw, rh = 8, 4
    pix = [[None] * rw for _ in range(rh)]  # bottom-up rows of indexes
    stream = bytearray()
    stream += bytes([5, 3]); pix[0][0:5] = [3] * 5
    stream += bytes([0, 3, 1, 2, 4, 0]); pix[0][5:8] = [1, 2, 4]
    stream += bytes([0, 0])
    stream += bytes([8, 6]); pix[1][:] = [6] * 8
    stream += bytes([0, 0])
    stream += bytes([0, 2, 2, 1])  # delta: 2 right, 1 up: row 2 is skipped entirely
    stream += bytes([3, 7]); pix[3][2:5] = [7] * 3
    stream += bytes([0, 1])
    save("rle8.bmp", bmp(rw, rh, 8, [bytes(stream)], palette, compression=1))
    top_first = list(reversed(pix))
    dump("rle8.bmp", rw, rh, [(palette[i] + (255,)) if i is not None else (0, 0, 0, 255)
                              for row in top_first for i in row])

    # RLE4: alternating runs and literal nibbles.
    pix = [[None] * rw for _ in range(rh)]
    stream = bytearray()
    for y in range(rh):
        stream += bytes([4, 0x12 + y]); pix[y][0:4] = [1, 2 + y, 1, 2 + y]
        stream += bytes([0, 4, 0x56, 0x70]); pix[y][4:8] = [5, 6, 7, 0]
        stream += bytes([0, 0])
    stream += bytes([0, 1])
    save("rle4.bmp", bmp(rw, rh, 4, [bytes(stream)], palette, compression=2))
    dump("rle4.bmp", rw, rh, [palette[i] + (255,) for row in reversed(pix) for i in row])


# ---- GIF --------------------------------------------------------------------------------------

def lzw(indexes, min_size):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code = eoi + 1
    codes = []
    def emit(code, next_code):
        codes.append((code, max(min_size + 1, min(12, (next_code - 1).bit_length()))))
    emit(clear, next_code)
    w = b""
    for c in indexes:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w], next_code)
        table[wc] = next_code
        next_code += 1
        w = bytes([c])
    emit(table[w], next_code)
    emit(eoi, next_code + 1)
    out, acc, n = bytearray(), 0, 0
    for code, size in codes:
        acc |= code << n
        n += size
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc)
    blocks = bytearray([min_size])
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks + b"\0")


def gif(w, h, palette, frames, transparent=None, interlace=False):
    size_bits = 2
    while (1 << size_bits) < len(palette):
        size_bits += 1
    table = b"".join(bytes(c) for c in palette) + b"\0\0\0" * ((1 << size_bits) - len(palette))
    out = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | 0x70 | (size_bits - 1), 0, 0) + table
    for indexes in frames:
        if transparent is not None:
            out += bytes([0x21, 0xF9, 4, 1, 10, 0, transparent, 0])
        order = list(range(h))
        if interlace:
            order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        data = [i for y in order for i in indexes[y * w:(y + 1) * w]]
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0x40 if interlace else 0)
        out += lzw(data, size_bits)
    return out + b"\x3B"


def gif_fixtures():
    palette = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (10, 220, 90), (5, 6, 250), (120, 120, 0)]
    w, h = 6, 10
    idx = [(x * 2 + y * 3) % 6 for y in range(h) for x in range(w)]
    save("palette.gif", gif(w, h, palette, [idx])); dump("palette.gif", w, h, [palette[i] + (255,) for i in idx])
    save("interlaced.gif", gif(w, h, palette, [idx], interlace=True))
    dump("interlaced.gif", w, h, [palette[i] + (255,) for i in idx])
    save("transparent.gif", gif(w, h, palette, [idx], transparent=2))
    dump("transparent.gif", w, h, [palette[i] + (0 if i == 2 else 255,) for i in idx])
    second = [(i + 1) % 6 for i in idx]
    save("animated.gif", gif(w, h, palette, [idx, second]))
    dump("animated.gif", w, h, [palette[i] + (255,) for i in idx])
    # Long runs, so that codes grow past 9 bits.
    lw, lh = 40, 30
    long_idx = [((x // 3) + (y // 2)) % 6 for y in range(lh) for x in range(lw)]
    save("long-codes.gif", gif(lw, lh, palette, [long_idx]))
    dump("long-codes.gif", lw, lh, [palette[i] + (255,) for i in long_idx])


# ---- JPEG (baseline, DC coefficients only) ----------------------------------------------------

class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for k in reversed(range(length)):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = self.n = 0

    def finish(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))


def canonical(counts, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def jpeg(w, h, blocks):
    """blocks[c][by][bx]: the flat sample value of each component's 8x8 block."""
    ncomp = len(blocks)
    dc = canonical(DC_COUNTS, DC_VALUES)
    eob = (0, 1)  # the AC table holds one symbol: end of block, code "0"
    seg = lambda m, d: bytes([0xFF, m]) + struct.pack(">H", len(d) + 2) + d
    out = b"\xFF\xD8"
    out += seg(0xDB, b"\0" + b"\1" * 64)
    out += seg(0xC0, struct.pack(">BHHB", 8, h, w, ncomp) + b"".join(bytes([c + 1, 0x11, 0]) for c in range(ncomp)))
    out += seg(0xC4, b"\x00" + bytes(DC_COUNTS) + bytes(DC_VALUES))
    out += seg(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    out += seg(0xDA, bytes([ncomp]) + b"".join(bytes([c + 1, 0]) for c in range(ncomp)) + b"\x00\x3F\x00")
    bits, prev = Bits(), [0] * ncomp
    for by in range(h // 8):
        for bx in range(w // 8):
            for c in range(ncomp):
                coef = 8 * (blocks[c][by][bx] - 128)
                diff, prev[c] = coef - prev[c], coef
                size = abs(diff).bit_length()
                bits.put(*dc[size])
                if size:
                    bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                bits.put(*eob)
    return out + bits.finish() + b"\xFF\xD9"


def jpeg_fixtures():
    w, h = 32, 16
    grey = [[(bx * 50 + by * 90 + 20) % 256 for bx in range(w // 8)] for by in range(h // 8)]
    save("grey.jpg", jpeg(w, h, [grey]))
    dump("grey.jpg", w, h, [(v, v, v, 255) for y in range(h) for x in range(w) for v in [grey[y // 8][x // 8]]])
    colours = [[(200, 40, 40), (40, 200, 40), (40, 40, 200), (128, 128, 128)],
               [(250, 250, 250), (10, 10, 10), (200, 180, 60), (60, 150, 200)]]
    ycc = [[[0] * (w // 8) for _ in range(h // 8)] for _ in range(3)]
    for by in range(h // 8):
        for bx in range(w // 8):
            r, g, b = colours[by][bx]
            ycc[0][by][bx] = round(0.299 * r + 0.587 * g + 0.114 * b)
            ycc[1][by][bx] = round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
            ycc[2][by][bx] = round(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
    save("colour444.jpg", jpeg(w, h, ycc))
    dump("colour444.jpg", w, h, [colours[y // 8][x // 8] + (255,) for y in range(h) for x in range(w)])


# ---- PSD (raw, opaque RGB) --------------------------------------------------------------------

def psd_fixtures():
    w, h = 7, 5
    px = pattern(w, h)
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, h, w, 8, 3)
    planes = b"".join(bytes(p[c] for p in px) for c in range(3))
    save("rgb.psd", head + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 0) + planes)
    dump("rgb.psd", w, h, px)


def main():
    os.makedirs(OUT, exist_ok=True)
    png_fixtures()
    bmp_fixtures()
    gif_fixtures()
    jpeg_fixtures()
    psd_fixtures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
