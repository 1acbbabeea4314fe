#include "cache/frame_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Layout (little-endian):
//   kind (1 byte), predictor (1), 2 zero bytes, width (4), height (4);
//   raw: width x height x 3 bytes of pixels;
//   coded: a code table per plane (luma, Co, Cg), the byte counts (4 each)
//   of the 13 streams, then the streams: four per plane, then the run lengths.
// A code table is a mode byte: empty (no symbols), one symbol (2 bytes: it,
// taking no bits), or lengths (2 bytes: the alphabet's count n, then n code
// lengths of 4 bits, two a byte, low nibble first).
// The luma symbols are a pixel's luma residual (0-255) or a run of pixels
// whose three residuals are all 0: symbol 256 + k, for 2^k pixels plus k raw
// bits of the run stream, never past the row's end. The chroma symbols are
// the residuals of the pixels outside runs. A plane's i-th symbol is in its
// stream i mod 4, so that the decoder follows four independent streams at
// once. Bits go in from each byte's low end; codes are canonical, stored
// bit-reversed.

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bit streams load words as little-endian"
#endif

namespace {

constexpr unsigned char kRaw = 'R';
constexpr unsigned char kCoded = 'C';
constexpr unsigned char kGradient = 1;
constexpr size_t kHeaderBytes = 12;
constexpr int kMaxCodeBits = 11;  // three decode tables of 2^11 entries stay in the first-level cache
constexpr uint32_t kTableSize = 1u << kMaxCodeBits;
constexpr int kRunClasses = 31;  // a run is at most a row, below 2^31 pixels
constexpr int kLumaAlphabet = 256 + kRunClasses;
constexpr int kChromaAlphabet = 256;
// Shorter runs go as literal pixels: a run now and then keeps the decoder's
// branch between the two predictable.
constexpr size_t kMinRun = 4;
constexpr int kPlanes = 3;
constexpr int kWays = 4;  // streams per plane
constexpr int kStreams = kPlanes * kWays + 1;

enum TableMode : unsigned char { kEmpty = 0, kSingle = 1, kLengths = 2 };

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// An 8-bit value halved as a signed byte, rounding down: the lifting steps of
// YCoCg-R, kept in 8 bits.
inline unsigned Half(unsigned v) { return (v >> 1) | (v & 0x80); }

// BGR to Y, Co, Cg. The chroma planes are offset by 128 so that grey sits
// mid-range. Every step is reversible modulo 256.
inline void ForwardColour(const unsigned char* bgr, unsigned char* ycc) {
    const unsigned b = bgr[0], g = bgr[1], r = bgr[2];
    const unsigned co = (r - b) & 255;
    const unsigned t = (b + Half(co)) & 255;
    const unsigned cg = (g - t) & 255;
    ycc[0] = static_cast<unsigned char>(t + Half(cg));
    ycc[1] = static_cast<unsigned char>(co ^ 0x80);
    ycc[2] = static_cast<unsigned char>(cg ^ 0x80);
}

// One pixel's Y, Co, Cg back to BGR.
inline void InverseColour(unsigned y, unsigned co, unsigned cg, unsigned char* bgr) {
    co ^= 0x80u;
    cg ^= 0x80u;
    const unsigned t = (y - Half(cg)) & 255;
    const unsigned b = (t - Half(co)) & 255;
    bgr[0] = static_cast<unsigned char>(b);
    bgr[1] = static_cast<unsigned char>(cg + t);
    bgr[2] = static_cast<unsigned char>(b + co);
}

// A plane's row from its residuals: the row above plus their running sum
// (the gradient predictor, with left and up-left taken as the pixel above at
// the row's start).
void UnpredictPlaneRow(const unsigned char* residual, const unsigned char* above, unsigned char* plane, size_t w) {
    size_t x = 0;
    unsigned char sum = 0;
#if defined(__SSE2__)
    // Sixteen at a time: a prefix sum by shifts, then the sum so far added.
    __m128i carry = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + x));
        r = _mm_add_epi8(r, _mm_slli_si128(r, 1));
        r = _mm_add_epi8(r, _mm_slli_si128(r, 2));
        r = _mm_add_epi8(r, _mm_slli_si128(r, 4));
        r = _mm_add_epi8(r, _mm_slli_si128(r, 8));
        r = _mm_add_epi8(r, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + x),
                         _mm_add_epi8(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x))));
        const __m128i high = _mm_unpackhi_epi16(_mm_unpackhi_epi8(r, r), _mm_unpackhi_epi8(r, r));
        carry = _mm_shuffle_epi32(high, 0xFF);  // the last byte in every lane
    }
    sum = static_cast<unsigned char>(_mm_cvtsi128_si32(carry));
#endif
    for (; x < w; ++x) {
        sum = static_cast<unsigned char>(sum + residual[x]);
        plane[x] = static_cast<unsigned char>(above[x] + sum);
    }
}

#if defined(__SSE2__)
// Half() on sixteen bytes.
inline __m128i HalfBytes(__m128i v) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x7F)),
                        _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0x80))));
}

// Four pixels of 32 bits (B, G, R, 0) as 12 bytes at `out`, and 2 bytes past
// them that the next pixel's bytes overwrite.
inline void StoreFourPixels(__m128i p, unsigned char* out) {
    const __m128i low = _mm_and_si128(p, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
    const __m128i high = _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set_epi32(0x00FFFFFF, static_cast<int>(0xFF000000),
                                                                            0x00FFFFFF, static_cast<int>(0xFF000000)));
    const __m128i packed = _mm_or_si128(low, high);  // six bytes at the bottom of each half
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(packed, 8));
}
#endif

// A row of Y, Co, Cg planes back to BGR pixels.
void InverseColourRow(const unsigned char* luma, const unsigned char* co, const unsigned char* cg, unsigned char* out,
                      size_t w) {
    size_t x = 0;
#if defined(__SSE2__)
    // Sixteen at a time while a pixel follows them, which the stores' two
    // spare bytes land on before it is written.
    const __m128i offset = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 < w; x += 16, out += 48) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        const __m128i o = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(co + x)), offset);
        const __m128i g0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cg + x)), offset);
        const __m128i t = _mm_sub_epi8(y, HalfBytes(g0));
        const __m128i b = _mm_sub_epi8(t, HalfBytes(o));
        const __m128i g = _mm_add_epi8(g0, t);
        const __m128i r = _mm_add_epi8(b, o);
        const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i rLow = _mm_unpacklo_epi8(r, zero), rHigh = _mm_unpackhi_epi8(r, zero);
        StoreFourPixels(_mm_unpacklo_epi16(bgLow, rLow), out);
        StoreFourPixels(_mm_unpackhi_epi16(bgLow, rLow), out + 12);
        StoreFourPixels(_mm_unpacklo_epi16(bgHigh, rHigh), out + 24);
        StoreFourPixels(_mm_unpackhi_epi16(bgHigh, rHigh), out + 36);
    }
#endif
    for (; x < w; ++x, out += 3) InverseColour(luma[x], co[x], cg[x], out);
}

int FloorLog2(uint32_t v) {
    int k = 0;
    while (v >>= 1) ++k;
    return k;
}

// ---- Code construction -----------------------------------------------------

struct Code {
    int alphabet = 0;
    int used = 0;  // symbols with a count above 0
    int single = 0;
    unsigned char length[kLumaAlphabet] = {};
    uint16_t bits[kLumaAlphabet] = {};  // bit-reversed canonical codes
};

uint16_t Reverse(uint32_t code, int length) {
    uint32_t out = 0;
    for (int i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
    return static_cast<uint16_t>(out);
}

// Canonical codes from the lengths: shorter first, then by symbol. False when
// the lengths are not one complete code of at most kMaxCodeBits.
bool AssignCodes(Code& code) {
    int count[kMaxCodeBits + 1] = {};
    uint32_t kraft = 0;
    for (int s = 0; s < code.alphabet; ++s) {
        const int len = code.length[s];
        if (len > kMaxCodeBits) return false;
        if (len == 0) continue;
        ++count[len];
        kraft += kTableSize >> len;
    }
    if (kraft != kTableSize) return false;
    uint32_t next[kMaxCodeBits + 2] = {};
    uint32_t value = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        value = (value + static_cast<uint32_t>(count[len - 1])) << 1;
        next[len] = value;
    }
    for (int s = 0; s < code.alphabet; ++s) {
        const int len = code.length[s];
        if (len) code.bits[s] = Reverse(next[len]++, len);
    }
    return true;
}

// Huffman code lengths for the counts, limited to kMaxCodeBits: the deepest
// codes are cut to the limit and the lengths above them lengthened until the
// code is complete again.
void BuildCode(const uint32_t* counts, int alphabet, Code& code) {
    code = Code{};
    code.alphabet = alphabet;
    // The used symbols by count, least first (ties by symbol, so that the
    // output is the same everywhere): an insertion sort, the alphabet is small.
    int symbols[kLumaAlphabet];
    int n = 0;
    for (int s = 0; s < alphabet; ++s) {
        if (!counts[s]) continue;
        int i = n++;
        for (; i > 0 && counts[symbols[i - 1]] > counts[s]; --i) symbols[i] = symbols[i - 1];
        symbols[i] = s;
    }
    code.used = n;
    if (n == 0) return;
    if (n == 1) {
        code.single = symbols[0];
        return;
    }
    // Huffman's merge with two queues: the sorted leaves, and the merged
    // nodes, which come out in order of weight.
    uint64_t weight[2 * kLumaAlphabet];
    int parent[2 * kLumaAlphabet] = {};
    for (int i = 0; i < n; ++i) weight[i] = counts[symbols[i]];
    int leaf = 0, merged = n, next = n;
    const auto take = [&]() {
        if (leaf < n && (merged == next || weight[leaf] <= weight[merged])) return leaf++;
        return merged++;
    };
    while (next < 2 * n - 1) {
        const int a = take();
        const int b = take();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = next;
        ++next;
    }
    // Parents come after their children: depths from the root down.
    int depth[2 * kLumaAlphabet];
    depth[next - 1] = 0;
    for (int i = next - 2; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
    int lengthCount[64] = {};
    for (int i = 0; i < n; ++i) ++lengthCount[std::min(depth[i], 63)];
    for (int len = kMaxCodeBits + 1; len < 64; ++len) {
        lengthCount[kMaxCodeBits] += lengthCount[len];
        lengthCount[len] = 0;
    }
    uint32_t kraft = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) kraft += static_cast<uint32_t>(lengthCount[len]) << (kMaxCodeBits - len);
    while (kraft > kTableSize) {
        --lengthCount[kMaxCodeBits];
        for (int len = kMaxCodeBits - 1; len > 0; --len) {
            if (lengthCount[len]) {
                --lengthCount[len];
                lengthCount[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The most frequent symbols take the shortest lengths.
    int i = n - 1;
    for (int len = 1; len <= kMaxCodeBits; ++len)
        for (int c = 0; c < lengthCount[len]; ++c) code.length[symbols[i--]] = static_cast<unsigned char>(len);
    AssignCodes(code);
}

size_t TableBytes(const Code& code) {
    if (code.used == 0) return 1;
    if (code.used == 1) return 3;
    int n = code.alphabet;
    while (n > 0 && code.length[n - 1] == 0) --n;
    return 3 + static_cast<size_t>(n + 1) / 2;
}

unsigned char* WriteTable(const Code& code, unsigned char* p) {
    if (code.used == 0) {
        *p++ = kEmpty;
        return p;
    }
    if (code.used == 1) {
        *p++ = kSingle;
        *p++ = static_cast<unsigned char>(code.single);
        *p++ = static_cast<unsigned char>(code.single >> 8);
        return p;
    }
    int n = code.alphabet;
    while (n > 0 && code.length[n - 1] == 0) --n;
    *p++ = kLengths;
    *p++ = static_cast<unsigned char>(n);
    *p++ = static_cast<unsigned char>(n >> 8);
    for (int s = 0; s < n; s += 2) {
        const int high = s + 1 < n ? code.length[s + 1] : 0;
        *p++ = static_cast<unsigned char>(code.length[s] | high << 4);
    }
    return p;
}

// ---- Bit streams -----------------------------------------------------------

// Writes below `end` only; `full` tells that a write did not fit.
struct BitWriter {
    unsigned char* p;
    unsigned char* end;
    uint64_t acc = 0;
    int count = 0;
    bool full = false;

    BitWriter(unsigned char* out, unsigned char* limit) : p(out), end(limit) {}
    void Put(uint32_t bits, int n) {  // n <= 32
        acc |= uint64_t{bits} << count;
        count += n;
        if (count >= 32) {
            if (end - p < 4) {
                full = true;
            } else {
                for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(acc >> (8 * i));
                p += 4;
            }
            acc >>= 32;
            count -= 32;
        }
    }
    void Flush() {
        for (; count > 0; count -= 8) {
            if (p == end) {
                full = true;
                break;
            }
            *p++ = static_cast<unsigned char>(acc);
            acc >>= 8;
        }
        acc = 0;
        count = 0;
    }
};

// Reads past the stream's end as zeros.
struct BitReader {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint64_t buf = 0;
    unsigned count = 0;

    void Refill() {
        if (pos + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);
            buf |= word << count;
            pos += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56) {
                const uint64_t byte = pos < size ? data[pos] : 0;
                ++pos;
                buf |= byte << count;
                count += 8;
            }
        }
    }
    // At least 16 bits in the buffer afterwards.
    void Ensure16() {
        if (count < 16) Refill();
    }
    uint32_t Take(unsigned n) {  // n <= 16, after Ensure16
        const uint32_t v = static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1));
        buf >>= n;
        count -= n;
        return v;
    }
};

// ---- Decode tables ---------------------------------------------------------

// An entry: symbol in the low 9 bits, code length above; a plane with one
// symbol fills every entry with it at length 0.
struct DecodeTable {
    uint16_t entry[kTableSize];
};

// Reads a table from [p, end) into `table`; false when it is not one.
bool ReadTable(const unsigned char*& p, const unsigned char* end, int alphabet, DecodeTable& table) {
    if (p >= end) return false;
    const unsigned char mode = *p++;
    if (mode == kEmpty) {
        // Any read of an empty plane's stream is a run past its symbols; the
        // entries give the last luma symbol, which the decoder rejects.
        std::fill(table.entry, table.entry + kTableSize, static_cast<uint16_t>(511));
        return true;
    }
    if (mode == kSingle) {
        if (end - p < 2) return false;
        const int symbol = p[0] | p[1] << 8;
        p += 2;
        if (symbol >= alphabet) return false;
        std::fill(table.entry, table.entry + kTableSize, static_cast<uint16_t>(symbol));
        return true;
    }
    if (mode != kLengths || end - p < 2) return false;
    const int n = p[0] | p[1] << 8;
    p += 2;
    if (n > alphabet || n < 2) return false;
    const size_t bytes = static_cast<size_t>(n + 1) / 2;
    if (static_cast<size_t>(end - p) < bytes) return false;
    Code code;
    code.alphabet = n;
    for (int s = 0; s < n; ++s) code.length[s] = static_cast<unsigned char>((p[s / 2] >> (4 * (s & 1))) & 15);
    p += bytes;
    if (!AssignCodes(code)) return false;
    for (int s = 0; s < n; ++s) {
        const int len = code.length[s];
        if (!len) continue;
        const uint16_t e = static_cast<uint16_t>(s | len << 9);
        for (uint32_t i = code.bits[s]; i < kTableSize; i += 1u << len) table.entry[i] = e;
    }
    return true;
}



// A plane's symbols into its four streams: symbol i into stream i mod 4.
// A plane's symbols into four streams, symbol i into stream i mod 4, one
// after another from `p`, below `end`; their byte counts into `sizes`. False
// when they do not fit.
template <typename Symbol>
bool WritePlane(const Symbol* symbols, size_t count, const Code& code, unsigned char*& p, unsigned char* end,
                size_t* sizes) {
    for (int way = 0; way < kWays; ++way) {
        BitWriter writer(p, end);
        for (size_t i = static_cast<size_t>(way); i < count; i += kWays)
            writer.Put(code.bits[symbols[i]], code.length[symbols[i]]);
        writer.Flush();
        if (writer.full) return false;
        sizes[way] = static_cast<size_t>(writer.p - p);
        p = writer.p;
    }
    return true;
}

constexpr unsigned kBatch = 8 * kWays;  // two refills of each stream

// One symbol from a stream's bits, for the checked and the unchecked reader alike.
template <typename Reader>
inline unsigned Step(Reader& r, const DecodeTable& t) {
    const unsigned e = t.entry[r.buf & (kTableSize - 1)];
    const unsigned len = e >> 9;
    r.buf >>= len;
    r.count -= len;
    return e & 511;
}

// The bits of one stream while at least kFastBytes of it are left: the
// refills need no bounds check, and fewer live values keep the four streams
// in registers.
struct FastReader {
    const unsigned char* p;
    uint64_t buf;
    unsigned count;

    void Refill() {
        uint64_t word;
        std::memcpy(&word, p, 8);
        buf |= word << count;
        p += (63 - count) >> 3;
        count |= 56;
    }
};

// Two refills move a stream on at most 7 bytes each and read 8.
constexpr size_t kFastBytes = 16;

// A plane's next kBatch symbols, eight from each stream, in the order they
// were written. A stream past its end reads zeros: some picture, never a read
// outside it. One refill gives a stream the bits of four symbols.
template <typename Symbol>
void DecodeBatch(BitReader* streams, const DecodeTable& table, Symbol* out) {
    static_assert(4 * kMaxCodeBits <= 56, "a refill holds four codes");
    static_assert(kBatch == 8 * 4, "two refills of each stream");
    if (streams[0].pos + kFastBytes <= streams[0].size && streams[1].pos + kFastBytes <= streams[1].size &&
        streams[2].pos + kFastBytes <= streams[2].size && streams[3].pos + kFastBytes <= streams[3].size) {
        FastReader a{streams[0].data + streams[0].pos, streams[0].buf, streams[0].count};
        FastReader b{streams[1].data + streams[1].pos, streams[1].buf, streams[1].count};
        FastReader c{streams[2].data + streams[2].pos, streams[2].buf, streams[2].count};
        FastReader d{streams[3].data + streams[3].pos, streams[3].buf, streams[3].count};
        // Refilled every time: a branch on the bits left would follow the
        // code lengths, which no predictor can.
        for (unsigned half = 0; half < 2; ++half, out += 16) {
            a.Refill();
            b.Refill();
            c.Refill();
            d.Refill();
            for (unsigned i = 0; i < 4; ++i) {
                out[4 * i] = static_cast<Symbol>(Step(a, table));
                out[4 * i + 1] = static_cast<Symbol>(Step(b, table));
                out[4 * i + 2] = static_cast<Symbol>(Step(c, table));
                out[4 * i + 3] = static_cast<Symbol>(Step(d, table));
            }
        }
        const FastReader* fast[4] = {&a, &b, &c, &d};
        for (int k = 0; k < 4; ++k) {
            streams[k].pos = static_cast<size_t>(fast[k]->p - streams[k].data);
            streams[k].buf = fast[k]->buf;
            streams[k].count = fast[k]->count;
        }
        return;
    }
    BitReader a = streams[0], b = streams[1], c = streams[2], d = streams[3];
    for (unsigned i = 0; i < kBatch / 4; ++i) {
        if (i % 4 == 0) {
            a.Refill();
            b.Refill();
            c.Refill();
            d.Refill();
        }
        out[4 * i] = static_cast<Symbol>(Step(a, table));
        out[4 * i + 1] = static_cast<Symbol>(Step(b, table));
        out[4 * i + 2] = static_cast<Symbol>(Step(c, table));
        out[4 * i + 3] = static_cast<Symbol>(Step(d, table));
    }
    streams[0] = a, streams[1] = b, streams[2] = c, streams[3] = d;
}

// A chroma table that gives two symbols a lookup where both codes fit in its
// 11 bits: the first symbol in bits 0-7, the second in 8-15 (or anything,
// when there is one), the bits both take in 16-23, and how far the stream's
// place in its queue moves (4 a symbol) in 24-31.
struct PairTable {
    uint32_t entry[kTableSize];
};

void BuildPairs(const DecodeTable& single, PairTable& pairs) {
    for (uint32_t i = 0; i < kTableSize; ++i) {
        const unsigned first = single.entry[i];
        const unsigned length = first >> 9;
        // A code of length 0 (one symbol, or none) repeats without end.
        const unsigned second = length ? single.entry[i >> length] : first;
        const unsigned both = length + (second >> 9);
        if (length == 0 || both <= kMaxCodeBits)
            pairs.entry[i] = (first & 255) | (second & 255) << 8 | both << 16 | 8u << 24;
        else
            pairs.entry[i] = (first & 255) | length << 16 | 4u << 24;
    }
}

// Two lookups take at most 22 bits, which a refill leaves; they move the
// place by 8 to 16.
constexpr size_t kPairStepsReach = 16;

template <typename Reader>
inline void PairStep(Reader& r, const PairTable& t, unsigned char* q, size_t& at) {
    const uint32_t e = t.entry[r.buf & (kTableSize - 1)];
    q[at] = static_cast<unsigned char>(e);
    q[at + 4] = static_cast<unsigned char>(e >> 8);
    const unsigned length = (e >> 16) & 255;
    r.buf >>= length;
    r.count -= length;
    at += e >> 24;
}

// A chroma plane's symbols in order, each stream writing every fourth place
// from its own: the places below every stream's are complete.
struct ChromaQueue {
    unsigned char* q = nullptr;  // queue width + kQueueSlack bytes
    BitReader* streams = nullptr;
    const PairTable* table = nullptr;
    size_t place[kWays] = {0, 1, 2, 3};
    size_t head = 0;
};

constexpr size_t kQueueSlack = 32;

// One stream on to `target` at least, a refill and two lookups at a time.
template <typename Reader>
void PairStepsTo(Reader& r, const PairTable& t, unsigned char* q, size_t& at, size_t target) {
    while (at < target) {
        r.Refill();
        PairStep(r, t, q, at);
        PairStep(r, t, q, at);
    }
}

// Each stream up to `target` at least, the four at once while all need it.
void FillQueue(ChromaQueue& c, size_t target) {
    const PairTable& t = *c.table;
    unsigned char* const q = c.q;
    // Without bounds checks when every stream holds what its steps may read:
    // the first refill moves on at most 7 bytes, the next at most 3 each
    // (22 bits taken), and each reads 8.
    bool fast = true;
    for (int k = 0; k < kWays; ++k) {
        const size_t steps = target > c.place[k] ? (target - c.place[k] + 7) / 8 : 0;
        const BitReader& r = c.streams[k];
        fast = fast && r.pos <= r.size && r.size - r.pos >= 15 + 3 * steps;
    }
    if (!fast) {
        for (int k = 0; k < kWays; ++k) {
            BitReader r = c.streams[k];
            PairStepsTo(r, t, q, c.place[k], target);
            c.streams[k] = r;
        }
        return;
    }
    FastReader f[kWays];
    for (int k = 0; k < kWays; ++k)
        f[k] = FastReader{c.streams[k].data + c.streams[k].pos, c.streams[k].buf, c.streams[k].count};
    FastReader a = f[0], b = f[1], cc = f[2], d = f[3];
    size_t pa = c.place[0], pb = c.place[1], pc = c.place[2], pd = c.place[3];
    while (pa < target && pb < target && pc < target && pd < target) {
        a.Refill();
        b.Refill();
        cc.Refill();
        d.Refill();
        PairStep(a, t, q, pa);
        PairStep(b, t, q, pb);
        PairStep(cc, t, q, pc);
        PairStep(d, t, q, pd);
        PairStep(a, t, q, pa);
        PairStep(b, t, q, pb);
        PairStep(cc, t, q, pc);
        PairStep(d, t, q, pd);
    }
    f[0] = a, f[1] = b, f[2] = cc, f[3] = d;
    c.place[0] = pa, c.place[1] = pb, c.place[2] = pc, c.place[3] = pd;
    for (int k = 0; k < kWays; ++k) {
        FastReader r = f[k];
        PairStepsTo(r, t, q, c.place[k], target);
        c.streams[k].pos = static_cast<size_t>(r.p - c.streams[k].data);
        c.streams[k].buf = r.buf;
        c.streams[k].count = r.count;
    }
}

// The plane's next `count` symbols (at most the row's width), at the
// queue's start.
const unsigned char* TakeChroma(ChromaQueue& c, size_t count) {
    // What the last row left (under kPairStepsReach bytes) moves to the front.
    const size_t top = *std::max_element(c.place, c.place + kWays);
    std::memmove(c.q, c.q + c.head, top - c.head);
    for (size_t& at : c.place) at -= c.head;
    c.head = count;
    FillQueue(c, count);
    return c.q;
}

}  // namespace

size_t FrameCodecBound(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 3 + kHeaderBytes;
    if (bytes > SIZE_MAX) return 0;
    return static_cast<size_t>(bytes);
}

namespace {

// The most runs a frame has: each holds kMinRun pixels or more of one row.
uint64_t MostRuns(uint64_t width, uint64_t height) { return width / kMinRun * height; }

}  // namespace

size_t FrameEncodeScratchBytes(int32_t width, int32_t height) {
    if (FrameCodecBound(width, height) == 0) return 0;
    const uint64_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // Run lengths (4 bytes each, behind up to 3 bytes that align them), luma
    // symbols (2 each), two chroma planes' symbols, nine planes' rows.
    const uint64_t bytes = 3 + 4 * MostRuns(w, h) + 2 * w * h + 2 * w * h + 9 * w;
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

size_t EncodeFrame(const unsigned char* pixels, int32_t width, int32_t height, unsigned char* out, size_t capacity,
                   unsigned char* scratch) {
    const size_t bound = FrameCodecBound(width, height);
    if (bound == 0 || capacity < bound || scratch == nullptr || FrameEncodeScratchBytes(width, height) == 0) return 0;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t stride = w * 3;
    const size_t pixelCount = w * h;

    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(scratch) & 3;
    uint32_t* const runLengths = reinterpret_cast<uint32_t*>(scratch + (misaligned ? 4 - misaligned : 0));
    uint16_t* const lumaSymbols = reinterpret_cast<uint16_t*>(runLengths + MostRuns(w, h));
    unsigned char* const coSymbols = reinterpret_cast<unsigned char*>(lumaSymbols + pixelCount);
    unsigned char* const cgSymbols = coSymbols + pixelCount;
    unsigned char* const planes = cgSymbols + pixelCount;  // the row above, this row, the residuals: three planes each
    size_t lumaCount = 0, runCount = 0, chromaCount = 0;
    unsigned char* above[kPlanes] = {planes, planes + w, planes + 2 * w};
    unsigned char* current[kPlanes] = {planes + 3 * w, planes + 4 * w, planes + 5 * w};
    unsigned char* const residual[kPlanes] = {planes + 6 * w, planes + 7 * w, planes + 8 * w};
    std::memset(planes, 0, 3 * w);  // the row above the first: zeros

    uint32_t lumaCounts[kLumaAlphabet] = {};
    uint32_t chromaCounts[2][kChromaAlphabet] = {};
    for (size_t y = 0; y < h; ++y) {
        const unsigned char* src = pixels + y * stride;
        for (size_t x = 0; x < w; ++x) {
            unsigned char ycc[3];
            ForwardColour(src + 3 * x, ycc);
            current[0][x] = ycc[0];
            current[1][x] = ycc[1];
            current[2][x] = ycc[2];
        }
        // The residual is this pixel's difference from the one above, less the
        // left pixel's (nothing at the row's start): what the decoder's running
        // sum adds back.
        for (int c = 0; c < kPlanes; ++c) {
            const unsigned char* u = above[c];
            const unsigned char* v = current[c];
            unsigned char* r = residual[c];
            r[0] = static_cast<unsigned char>(v[0] - u[0]);
            size_t x = 1;
#if defined(__SSE2__)
            for (; x + 16 <= w; x += 16) {
                const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)));
                const __m128i left = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x - 1)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x - 1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), _mm_sub_epi8(d, left));
            }
#endif
            for (; x < w; ++x) r[x] = static_cast<unsigned char>((v[x] - u[x]) - (v[x - 1] - u[x - 1]));
        }
        const unsigned char* const r0 = residual[0];
        const unsigned char* const r1 = residual[1];
        const unsigned char* const r2 = residual[2];
        for (size_t x = 0; x < w;) {
            size_t run = 0;
            while (x + run < w && (r0[x + run] | r1[x + run] | r2[x + run]) == 0) ++run;
            if (run >= kMinRun) {
                const int k = FloorLog2(static_cast<uint32_t>(run));
                lumaSymbols[lumaCount++] = static_cast<uint16_t>(256 + k);
                runLengths[runCount++] = static_cast<uint32_t>(run);
                ++lumaCounts[256 + k];
                x += run;
                continue;
            }
            // Pixels outside runs, a short run of exact ones among them.
            for (const size_t stop = x + (run ? run : 1); x < stop; ++x) {
                lumaSymbols[lumaCount++] = r0[x];
                coSymbols[chromaCount] = r1[x];
                cgSymbols[chromaCount++] = r2[x];
                ++lumaCounts[r0[x]];
                ++chromaCounts[0][r1[x]];
                ++chromaCounts[1][r2[x]];
            }
        }
        std::swap(above, current);
    }

    Code codes[kPlanes];
    BuildCode(lumaCounts, kLumaAlphabet, codes[0]);
    BuildCode(chromaCounts[0], kChromaAlphabet, codes[1]);
    BuildCode(chromaCounts[1], kChromaAlphabet, codes[2]);

    // The streams go straight to `out`, as long as they stay below the raw
    // frame's size; past it the frame is kept as it came.
    Put32(out + 4, static_cast<uint32_t>(width));
    Put32(out + 8, static_cast<uint32_t>(height));
    out[2] = out[3] = 0;
    out[0] = kCoded;
    out[1] = kGradient;
    unsigned char* const limit = out + bound - 1;
    size_t tables = 0;
    for (const Code& code : codes) tables += TableBytes(code);
    bool fits = kHeaderBytes + tables + 4 * kStreams < bound;
    size_t sizes[kStreams] = {};
    unsigned char* p = out + kHeaderBytes + tables + 4 * kStreams;
    if (fits) {
        fits = WritePlane(lumaSymbols, lumaCount, codes[0], p, limit, &sizes[0]) &&
               WritePlane(coSymbols, chromaCount, codes[1], p, limit, &sizes[kWays]) &&
               WritePlane(cgSymbols, chromaCount, codes[2], p, limit, &sizes[2 * kWays]);
    }
    if (fits) {
        BitWriter writer(p, limit);
        for (size_t i = 0; i < runCount; ++i) {
            const uint32_t run = runLengths[i];
            const int k = FloorLog2(run);
            writer.Put(run - (1u << k), k);
        }
        writer.Flush();
        fits = !writer.full;
        sizes[kStreams - 1] = static_cast<size_t>(writer.p - p);
        p = writer.p;
    }
    if (!fits) {  // it does not compress: kept as it came
        out[0] = kRaw;
        out[1] = 0;
        std::memcpy(out + kHeaderBytes, pixels, bound - kHeaderBytes);
        return bound;
    }
    unsigned char* q = out + kHeaderBytes;
    for (const Code& code : codes) q = WriteTable(code, q);
    for (int i = 0; i < kStreams; ++i, q += 4) Put32(q, static_cast<uint32_t>(sizes[i]));
    return static_cast<size_t>(p - out);
}

size_t FrameDecodeScratchBytes(int32_t width) {
    if (width <= 0) return 0;
    // Nine planes' rows (residuals, the row above, this row), two chroma
    // queues, then a position of 4 bytes per pixel, behind up to 3 bytes that
    // align them.
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * 15 + 2 * kQueueSlack + 3;
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

bool DecodeFrame(const unsigned char* data, size_t size, unsigned char* pixels, int32_t width, int32_t height,
                 unsigned char* scratch) {
    const size_t bound = FrameCodecBound(width, height);
    if (bound == 0 || data == nullptr || scratch == nullptr || size < kHeaderBytes) return false;
    if (Get32(data + 4) != static_cast<uint32_t>(width) || Get32(data + 8) != static_cast<uint32_t>(height) ||
        data[2] != 0 || data[3] != 0)
        return false;
    if (data[0] == kRaw) {
        if (data[1] != 0 || size != bound) return false;
        std::memcpy(pixels, data + kHeaderBytes, bound - kHeaderBytes);
        return true;
    }
    if (data[0] != kCoded || data[1] != kGradient) return false;

    const unsigned char* p = data + kHeaderBytes;
    const unsigned char* end = data + size;
    DecodeTable tables[kPlanes];
    if (!ReadTable(p, end, kLumaAlphabet, tables[0]) || !ReadTable(p, end, kChromaAlphabet, tables[1]) ||
        !ReadTable(p, end, kChromaAlphabet, tables[2]))
        return false;
    if (end - p < 4 * kStreams) return false;
    BitReader streams[kStreams];
    size_t left = static_cast<size_t>(end - p) - 4 * kStreams;
    const unsigned char* at = p + 4 * kStreams;
    for (int i = 0; i < kStreams; ++i) {
        const size_t bytes = Get32(p + 4 * i);
        if (bytes > left) return false;
        streams[i].data = at;
        streams[i].size = bytes;
        at += bytes;
        left -= bytes;
    }
    if (left != 0) return false;
    BitReader* lumaStreams = &streams[0];
    BitReader* coStreams = &streams[kWays];
    BitReader* cgStreams = &streams[2 * kWays];
    BitReader runs = streams[kStreams - 1];

    // A row at a time, in three simple passes: the symbols into residual
    // planes, the planes back from the gradient predictor, then to BGR. With
    // left and up-left taken as the pixel above at a row's start, a plane is
    // the row above plus the running sum of its residuals. Symbols come a
    // batch at a time, so that the streams are followed four at once.
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    unsigned char* const planes = scratch;  // residuals, the row above, this row: three planes each
    std::memset(planes + 3 * w, 0, 3 * w);   // the row above the first: zeros
    PairTable pairs[2];
    BuildPairs(tables[1], pairs[0]);
    BuildPairs(tables[2], pairs[1]);
    ChromaQueue coQueue, cgQueue;
    coQueue.q = planes + 9 * w;
    cgQueue.q = coQueue.q + w + kQueueSlack;
    coQueue.streams = coStreams;
    cgQueue.streams = cgStreams;
    coQueue.table = &pairs[0];
    cgQueue.table = &pairs[1];
    unsigned char* const queuesEnd = cgQueue.q + w + kQueueSlack;
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(queuesEnd) & 3;
    uint32_t* const literals = reinterpret_cast<uint32_t*>(queuesEnd + (misaligned ? 4 - misaligned : 0));
    unsigned char* residual[kPlanes] = {planes, planes + w, planes + 2 * w};
    unsigned char* above[kPlanes] = {planes + 3 * w, planes + 4 * w, planes + 5 * w};
    unsigned char* current[kPlanes] = {planes + 6 * w, planes + 7 * w, planes + 8 * w};
    uint16_t lumaBatch[kBatch];
    unsigned lumaAt = kBatch;
    for (size_t y = 0; y < h; ++y) {
        for (unsigned char* plane : residual) std::memset(plane, 0, w);
        size_t count = 0;
        for (size_t x = 0; x < w;) {
            if (lumaAt == kBatch) {
                DecodeBatch(lumaStreams, tables[0], lumaBatch);
                lumaAt = 0;
            }
            unsigned s = lumaBatch[lumaAt++];
            // Literals to the batch's or the row's end without a check each.
            while (s < 256) {
                residual[0][x] = static_cast<unsigned char>(s);
                literals[count++] = static_cast<uint32_t>(x);
                if (++x == w || lumaAt == kBatch) break;
                s = lumaBatch[lumaAt++];
            }
            if (s < 256) continue;
            const unsigned k = s - 256;
            if (k >= kRunClasses) return false;
            uint32_t run = 1u << k;
            if (k > 16) {
                runs.Ensure16();
                const uint32_t low = runs.Take(16);
                runs.Ensure16();
                run += low | runs.Take(k - 16) << 16;
            } else {
                runs.Ensure16();
                run += runs.Take(k);
            }
            if (run > w - x) return false;
            x += run;
        }
        unsigned char* const co = residual[1];
        unsigned char* const cg = residual[2];
        const unsigned char* const coSymbols = TakeChroma(coQueue, count);
        const unsigned char* const cgSymbols = TakeChroma(cgQueue, count);
        for (size_t i = 0; i < count; ++i) {
            co[literals[i]] = coSymbols[i];
            cg[literals[i]] = cgSymbols[i];
        }
        for (int c = 0; c < kPlanes; ++c) UnpredictPlaneRow(residual[c], above[c], current[c], w);
        InverseColourRow(current[0], current[1], current[2], pixels + y * w * 3, w);
        std::swap(above, current);
    }
    return true;
}
