"""Small picture writers for the media builders: PNG (RGBA), ICO, baseline JPEG.
Pure standard library so the output depends on nothing but this code and zlib."""
import math
import struct
import zlib


def png_bytes(width, height, rgba):
    """rgba: bytes-like of width*height*4."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw.extend(rgba[y * stride:(y + 1) * stride])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def dib_bytes(size, rgba):
    """A 32-bit BMP entry for an ICO: bottom-up BGRA plus an all-zero AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_stride * size)


def ico_bytes(images):
    """images: list of (size, payload) with payload a DIB or a PNG."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, payload in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(payload), offset)
        offset += len(payload)
        body += payload
    return out + body


# ---- baseline JPEG ---------------------------------------------------------------

_LUM_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
          14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
          18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
_CHR_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
_ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
_DC_LUM = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
_DC_CHR = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
_AC_LUM = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], bytes.fromhex(
    "01 02 03 00 04 11 05 12 21 31 41 06 13 51 61 07 22 71 14 32 81 91 a1 08 23 42 b1 c1 15 52 d1 f0 "
    "24 33 62 72 82 09 0a 16 17 18 19 1a 25 26 27 28 29 2a 34 35 36 37 38 39 3a 43 44 45 46 47 48 49 "
    "4a 53 54 55 56 57 58 59 5a 63 64 65 66 67 68 69 6a 73 74 75 76 77 78 79 7a 83 84 85 86 87 88 89 "
    "8a 92 93 94 95 96 97 98 99 9a a2 a3 a4 a5 a6 a7 a8 a9 aa b2 b3 b4 b5 b6 b7 b8 b9 ba c2 c3 c4 c5 "
    "c6 c7 c8 c9 ca d2 d3 d4 d5 d6 d7 d8 d9 da e1 e2 e3 e4 e5 e6 e7 e8 e9 ea f1 f2 f3 f4 f5 f6 f7 f8 "
    "f9 fa "))
_AC_CHR = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0"
    "156272d10a162434e125f11718191a262728292a35363738393a434445464748"
    "494a535455565758595a636465666768696a737475767778797a828384858687"
    "88898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3"
    "c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))
assert len(_AC_LUM[1]) == 162 and len(_AC_CHR[1]) == 162


def _huff_codes(table):
    bits, vals = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def _scaled_q(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (t * scale + 50) // 100)) for t in table]


_DCT = [[(math.sqrt(0.5) if u == 0 else 1.0) * 0.5 * math.cos((2 * x + 1) * u * math.pi / 16)
         for x in range(8)] for u in range(8)]


class _Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, length):
        self.acc = (self.acc << length) | code
        self.n += length
        while self.n >= 8:
            self.n -= 8
            b = (self.acc >> self.n) & 0xFF
            self.out.append(b)
            if b == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)


def _fdct_quant(block, q):
    tmp = [0.0] * 64
    for y in range(8):
        row = block[y * 8:y * 8 + 8]
        for u in range(8):
            m = _DCT[u]
            tmp[y * 8 + u] = (m[0] * row[0] + m[1] * row[1] + m[2] * row[2] + m[3] * row[3]
                              + m[4] * row[4] + m[5] * row[5] + m[6] * row[6] + m[7] * row[7])
    out = [0] * 64
    for u in range(8):
        col = [tmp[y * 8 + u] for y in range(8)]
        for v in range(8):
            m = _DCT[v]
            s = (m[0] * col[0] + m[1] * col[1] + m[2] * col[2] + m[3] * col[3]
                 + m[4] * col[4] + m[5] * col[5] + m[6] * col[6] + m[7] * col[7])
            out[v * 8 + u] = int(math.floor(s / q[v * 8 + u] + 0.5))
    return out


def _encode_block(bits, coeffs, prev_dc, dc_codes, ac_codes):
    zz = [coeffs[i] for i in _ZIGZAG]
    diff = zz[0] - prev_dc
    size = abs(diff).bit_length()
    bits.put(*dc_codes[size])
    if size:
        bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
    run = 0
    for k in range(1, 64):
        v = zz[k]
        if v == 0:
            run += 1
            continue
        while run > 15:
            bits.put(*ac_codes[0xF0])
            run -= 16
        size = abs(v).bit_length()
        bits.put(*ac_codes[(run << 4) | size])
        bits.put(v if v > 0 else v + (1 << size) - 1, size)
        run = 0
    if run:
        bits.put(*ac_codes[0x00])
    return zz[0]


def jpeg_bytes(width, height, rgb, quality=88):
    """rgb: bytes-like of width*height*3; width and height multiples of 16 (4:2:0)."""
    assert width % 16 == 0 and height % 16 == 0
    n = width * height
    Y = [0.0] * n
    Cb = [0.0] * n
    Cr = [0.0] * n
    for i in range(n):
        r, g, b = rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]
        Y[i] = 0.299 * r + 0.587 * g + 0.114 * b - 128
        Cb[i] = -0.168736 * r - 0.331264 * g + 0.5 * b
        Cr[i] = 0.5 * r - 0.418688 * g - 0.081312 * b
    qy, qc = _scaled_q(_LUM_Q, quality), _scaled_q(_CHR_Q, quality)
    dcl, dcc, acl, acc = (_huff_codes(_DC_LUM), _huff_codes(_DC_CHR), _huff_codes(_AC_LUM), _huff_codes(_AC_CHR))
    bits = _Bits()
    pdy = pdb = pdr = 0
    for my in range(0, height, 16):
        for mx in range(0, width, 16):
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                blk = []
                for y in range(8):
                    o = (my + by + y) * width + mx + bx
                    blk.extend(Y[o:o + 8])
                pdy = _encode_block(bits, _fdct_quant(blk, qy), pdy, dcl, acl)
            for plane, which in ((Cb, 0), (Cr, 1)):
                blk = []
                for y in range(8):
                    o0 = (my + 2 * y) * width + mx
                    o1 = o0 + width
                    for x in range(8):
                        blk.append((plane[o0 + 2 * x] + plane[o0 + 2 * x + 1]
                                    + plane[o1 + 2 * x] + plane[o1 + 2 * x + 1]) * 0.25)
                if which == 0:
                    pdb = _encode_block(bits, _fdct_quant(blk, qc), pdb, dcc, acc)
                else:
                    pdr = _encode_block(bits, _fdct_quant(blk, qc), pdr, dcc, acc)
    bits.flush()

    def seg(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    def dht(cls_id, table):
        b, v = table
        return bytes([cls_id]) + bytes(b) + bytes(v)

    out = b"\xff\xd8"
    out += seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += seg(0xDB, b"\x00" + bytes(qy[i] for i in _ZIGZAG) + b"\x01" + bytes(qc[i] for i in _ZIGZAG))
    out += seg(0xC0, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01")
    out += seg(0xC4, dht(0x00, _DC_LUM) + dht(0x10, _AC_LUM) + dht(0x01, _DC_CHR) + dht(0x11, _AC_CHR))
    out += seg(0xDA, b"\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00")
    return out + bytes(bits.out) + b"\xff\xd9"
