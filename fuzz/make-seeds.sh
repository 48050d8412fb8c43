#!/usr/bin/env bash
# Writes the seed corpora of fuzz/corpus/ anew: archives and launchers that velmora-pack makes
# from tiny trees, and hand-made record streams, archives and resource tables, sound and damaged.
#   fuzz/make-seeds.sh PATH/TO/velmora-pack
# Regression inputs (fuzz/corpus/*/regress-*) are kept; every other file is replaced.
set -euo pipefail
pack="$(realpath "${1:?usage: fuzz/make-seeds.sh PATH/TO/velmora-pack}")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus="$here/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for target in restable unpack_archive unpack_records pack_verify inflate; do
  mkdir -p "$corpus/$target"
  find "$corpus/$target" -type f ! -name 'regress-*' -delete
done

# Tiny trees, shaped like the shipped payload and like its corner cases.
make_tree() {
  local tree="$work/tree-$1"
  mkdir -p "$tree"
  case "$1" in
  shipped)
    mkdir -p "$tree/doc_en" "$tree/client/bin" "$tree/server"
    printf 'MZ setup' >"$tree/setup.exe"
    printf '[setup]\nmode=server\n' >"$tree/main.xnq"
    printf '%%PDF-1.4 info' >"$tree/doc_en/Velmora - Product info.pdf"
    printf '%%PDF-1.4 guide' >"$tree/doc_en/Velmora - Install guide.pdf"
    printf 'client' >"$tree/client/bin/client.exe"
    printf 'server' >"$tree/server/server.exe"
    ;;
  empty) ;;
  corners)
    mkdir -p "$tree/empty" "$tree/a/b/c"
    : >"$tree/zero"
    printf 'x' >"$tree/a/b/c/deep"
    printf 'ro' >"$tree/a/lang"
    ;;
  esac
  echo "$tree"
}

printf '\x7fELF\x02\x01\x01\x00stub' >"$work/stub"
printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\xff\xd9' >"$work/image.jpg"
printf '\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00' >"$work/icon.ico"

for tree in shipped empty corners; do
  src="$(make_tree "$tree")"
  "$pack" archive "$src" -o "$work/$tree.archive" >/dev/null
  for lang in en ro; do
    "$pack" launcher --stub "$work/stub" --payload "$src" --lang "$lang" \
      --image "$work/image.jpg" --icon "$work/icon.ico" -o "$work/$tree-$lang.launcher" >/dev/null
  done
  cp "$work/$tree.archive" "$corpus/unpack_archive/packed-$tree"
  cp "$work/$tree.archive" "$corpus/pack_verify/packed-$tree.archive"
  cp "$work/$tree-en.launcher" "$corpus/pack_verify/packed-$tree.launcher"
  cp "$work/$tree-en.launcher" "$corpus/restable/packed-$tree-en"
  cp "$work/$tree-ro.launcher" "$corpus/restable/packed-$tree-ro"
done

python3 - "$work" "$corpus" <<'EOF'
import struct, sys, zlib
work, corpus = sys.argv[1], sys.argv[2]

def u32(n): return struct.pack('<I', n)
def file(name, data): return b'\x01' + u32(len(data)) + u32(len(name)) + name + data
def folder(name): return b'\x02' + u32(len(name)) + name
END_FOLDER, END = b'\x04', b'\x03'
def archive(stream, n=None, level=9):
    return u32(len(stream) if n is None else n) + zlib.compress(stream, level)
def put(target, name, data):
    with open(f'{corpus}/{target}/{name}', 'wb') as f: f.write(data)

# The record streams that the packed archives hold.
for tree in ('shipped', 'empty', 'corners'):
    raw = open(f'{work}/{tree}.archive', 'rb').read()
    put('unpack_records', f'packed-{tree}', zlib.decompress(raw[4:]))

streams = {
    'end-only': END,
    'end-tag-0': b'\x00',
    'end-tag-255-then-junk': b'\xff' + file(b'never', b'x'),
    'zero-byte-file': file(b'empty.txt', b'') + END,
    'empty-folder': folder(b'd') + END_FOLDER + END,
    'file-after-end-of-folder': folder(b'd') + file(b'in', b'1') + END_FOLDER + file(b'out', b'2') + END,
    'end-at-depth': folder(b'a') + folder(b'b') + file(b'f', b'deep') + END,
    'duplicate-file': file(b'same', b'first') + file(b'same', b'second') + END,
    'duplicate-folder': folder(b'd') + END_FOLDER + folder(b'd') + file(b'f', b'') + END_FOLDER + END,
    'file-then-folder-of-that-name': file(b'n', b'file') + folder(b'n') + END_FOLDER + END,
    'folder-then-file-of-that-name': folder(b'n') + END_FOLDER + file(b'n', b'file') + END,
    'nested-64': b''.join(folder(b'n') for _ in range(64)) + file(b'leaf', b'x') + END_FOLDER * 64 + END,
    'many-empty-files': b''.join(file(b'f%d' % i, b'') for i in range(200)) + END,
    # Damaged: each must fail and leave nothing.
    'end-of-folder-at-top': END_FOLDER + file(b'f', b'x') + END,
    'name-dotdot': folder(b'..') + file(b'escaped', b'x') + END,
    'name-dot': folder(b'.') + END_FOLDER + END,
    'name-empty': file(b'', b'x') + END,
    'name-backslash': file(b'a\\b', b'x') + END,
    'name-slash': file(b'a/b', b'x') + END,
    'name-nul': file(b'a\x00b', b'x') + END,
    'name-absolute': file(b'/etc/x', b'x') + END,
    'no-end-record': file(b'f', b'x'),
    'record-past-n': b'\x01' + u32(1000) + u32(1) + b'f' + b'short',
    'name-past-n': b'\x02' + u32(50) + b'abc',
    'size-past-int-max': b'\x01' + u32(0x80000000) + u32(1) + b'f' + END,
    'cut-in-size': b'\x01\x05\x00',
}
for name, stream in streams.items():
    put('unpack_records', name, stream)

shipped = open(f'{work}/shipped.archive', 'rb').read()
stream = zlib.decompress(shipped[4:])
archives = {
    'hand-sound': archive(file(b'setup.exe', b'MZ') + folder(b'doc_en') + file(b'a.pdf', b'%PDF') + END_FOLDER + END),
    'level-0': archive(streams['file-after-end-of-folder'], level=0),
    'n-too-small': archive(stream, len(stream) - 1),
    'n-too-large': archive(stream, len(stream) + 100),
    'n-zero': archive(END, 0),
    'bytes-after-stream': shipped + b'trailing bytes',
    'cut-in-stream': shipped[:len(shipped) // 2],
    'cut-in-adler': shipped[:-2],
    'flipped-header': shipped[:4] + bytes([shipped[4] ^ 0x01]) + shipped[5:],
    'flipped-adler': shipped[:-1] + bytes([shipped[-1] ^ 0x80]),
    'flipped-deflate': shipped[:20] + bytes([shipped[20] ^ 0x10]) + shipped[21:],
    'shorter-than-4': b'\x03\x00',
    'only-n': u32(1),
    'damaged-walk': archive(streams['name-dotdot']),
}
for name, data in archives.items():
    put('unpack_archive', name, data)
    put('pack_verify', name, data)

# Resource tables by hand: resources, directory, footer (docs/resource-table.md).
def table(stub, resources, count=None, stub_size=None, dir_extra=b''):
    data, directory, at = b'', b'', len(stub)
    for rtype, rid, content in resources:
        directory += u32(rid) + u32(at) + u32(len(content)) + bytes([len(rtype)]) + rtype
        data += content
        at += len(content)
    directory += dir_extra
    dir_offset = len(stub) + len(data)
    footer = b'VLMRSRC1' + u32(dir_offset) + u32(len(directory)) + \
        u32(len(resources) if count is None else count) + u32(len(stub) if stub_size is None else stub_size)
    return stub + data + directory + footer
stub = b'\x7fELF stub'
launcher_parts = [(b'FILES', 131, archives['hand-sound']), (b'FILES', 132, b'ro'),
                  (b'IMG', 129, b'\xff\xd8\xff\xd9'), (b'ICON', 128, b'\x00\x00\x01\x00')]
tables = {
    'hand-launcher': table(stub, launcher_parts),
    'no-resources': table(stub, []),
    'no-stub': table(b'', launcher_parts[:2]),
    'empty-resource': table(stub, [(b'FILES', 131, b''), (b'files', 132, b'en')]),
    'type-255': table(stub, [(b'T' * 255, 7, b'data')]),
    'duplicate-no-case': table(stub, [(b'FILES', 131, b'a'), (b'files', 131, b'b')]),
    'count-too-large': table(stub, launcher_parts, count=5),
    'count-too-small': table(stub, launcher_parts, count=3),
    'stub-past-directory': table(stub, launcher_parts, stub_size=10**6),
    'bytes-after-entries': table(stub, launcher_parts, dir_extra=b'\x00\x00'),
    'footer-only': b'VLMRSRC1' + u32(0) + u32(0) + u32(0) + u32(0),
    'no-magic': stub + b'\x00' * 24,
}
for name, data in tables.items():
    put('restable', name, data)
put('pack_verify', 'hand-launcher', tables['hand-launcher'])
put('pack_verify', 'launcher-without-archive', table(stub, launcher_parts[1:]))
put('pack_verify', 'launcher-damaged-table', tables['count-too-large'])
put('pack_verify', 'launcher-short-archive', table(stub, [(b'FILES', 131, b'\x01\x00')]))
# The differential target: the archives above, and zlib streams written bit by bit where the two
# decompressors differ by design (libdeflate's lenient Huffman codes and symbols) or could.
class Bits:
    def __init__(self): self.out, self.acc, self.n = bytearray(), 0, 0
    def put(self, value, count):  # least significant bit first, as deflate packs its fields
        self.acc |= value << self.n; self.n += count
        while self.n >= 8: self.out.append(self.acc & 0xFF); self.acc >>= 8; self.n -= 8
    def code(self, code, length):  # Huffman codes go most significant bit first
        self.put(int(format(code, f'0{length}b')[::-1], 2), length)
    def stored(self, data, final):
        self.put(final, 1); self.put(0, 2)
        if self.n: self.put(0, 8 - self.n)
        self.out += struct.pack('<HH', len(data), len(data) ^ 0xFFFF) + data
    def done(self):
        if self.n: self.put(0, 8 - self.n)
        return bytes(self.out)
def canonical(lengths):
    codes, code, counts = {}, 0, [0] * 16
    for l in lengths: counts[l] += 1
    counts[0], nxt = 0, [0] * 16
    for bits in range(1, 16): code = (code + counts[bits - 1]) << 1; nxt[bits] = code
    for sym, l in enumerate(lengths):
        if l: codes[sym] = (nxt[l], l); nxt[l] += 1
    return codes
def fixed_litlen(b, sym):
    if sym < 144: b.code(0x30 + sym, 8)
    elif sym < 256: b.code(0x190 + sym - 144, 9)
    elif sym < 280: b.code(sym - 256, 7)
    else: b.code(0xC0 + sym - 280, 8)
def dynamic_header(b, litlen, dist, final=1):
    # Every code length through a complete precode: symbols 0-15 with 4 bits each.
    b.put(final, 1); b.put(2, 2)
    b.put(len(litlen) - 257, 5); b.put(len(dist) - 1, 5); b.put(19 - 4, 4)
    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
    pre = [4 if sym < 16 else 0 for sym in range(19)]
    for sym in order: b.put(pre[sym], 3)
    precode = canonical(pre)
    for l in litlen + dist: b.code(*precode[l])
def zlib_wrap(deflate, data):
    return b'\x78\x9c' + deflate + struct.pack('>I', zlib.adler32(data))
def seed(name, deflate, data, n=None):
    put('inflate', name, u32(len(data) if n is None else n) + zlib_wrap(deflate, data))

b = Bits(); b.put(1, 1); b.put(1, 2)      # fixed block: 'a', then the reserved length 286
fixed_litlen(b, 97); fixed_litlen(b, 286); b.put(0, 5); fixed_litlen(b, 256)
seed('lenient-length-286', b.done(), b'a' * 259)
b = Bits(); b.stored(b'\x00' * 24577, 0); b.put(1, 1); b.put(1, 2)  # the reserved distance 30
fixed_litlen(b, 257); b.code(30, 5); b.put(0, 13); fixed_litlen(b, 256)
seed('lenient-distance-30', b.done(), b'\x00' * 24580)
litlen = [0] * 258; litlen[97], litlen[256], litlen[257] = 2, 2, 1
b = Bits(); dynamic_header(b, litlen, [0])  # a match, but no distance codes
codes = canonical(litlen); b.code(*codes[97]); b.code(*codes[257]); b.put(0, 1); b.code(*codes[256])
seed('lenient-empty-distance-code', b.done(), b'a' * 4)
litlen = [0] * 288; litlen[97], litlen[256] = 1, 1
b = Bits(); dynamic_header(b, litlen, [1])  # 288 length codes, one distance code of length 1
codes = canonical(litlen); b.code(*codes[97]); b.code(*codes[256])
seed('lenient-288-length-codes', b.done(), b'a')
litlen = [0] * 257; litlen[256] = 1
b = Bits(); dynamic_header(b, litlen, [1])  # one codeword: zlib takes only '0' for it
b.code(1, 1)
seed('lenient-unused-codeword', b.done(), b'')
seed('one-byte-into-none', zlib.compress(b'\x03')[2:-4], b'\x03', n=0)
seed('fewer-than-n', zlib.compress(b'abc')[2:-4], b'abc', n=100)
seed('more-than-n', zlib.compress(b'abcdef' * 50)[2:-4], b'abcdef' * 50, n=299)
put('inflate', 'empty-stream-into-none', u32(0) + zlib.compress(b''))
# Streams with flush points: full flushes (velmora-pack's pieces), sync flushes that keep the
# window, and stored data that holds the flush mark itself.
def flushed(data, every, mode, level=9):
    c = zlib.compressobj(level)
    out = b''.join(c.compress(data[i:i + every]) + c.flush(mode) for i in range(0, len(data), every))
    return u32(len(data)) + out + c.flush()
text = b''.join(b'record %d of the stream, ' % (i % 37) for i in range(400))
put('inflate', 'full-flushes', flushed(text, 700, zlib.Z_FULL_FLUSH))
put('inflate', 'sync-flushes', flushed(text, 700, zlib.Z_SYNC_FLUSH))
marks = (b'\x00\x00\xff\xff' + bytes(range(60))) * 40 + b'\x00\x00\xff\xff\x03\x00'
put('inflate', 'stored-flush-marks', flushed(marks, 500, zlib.Z_FULL_FLUSH, 0))
for name in archives: put('inflate', f'archive-{name}', archives[name])
EOF
du -sh "$corpus"/* | sed "s|$corpus/||"
