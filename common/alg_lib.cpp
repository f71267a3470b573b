/*
 * Allocates, sizes and writes planar YUV pictures. ALG_LIB_InitYuvMemEx fills the record, takes
 * the chroma size from ALG_LIB_GetChromWH and calls ALG_LIB_GetYuvMem, which puts every plane in
 * one malloc block owned by the A entry. ALG_LIB_WriteOneFrameEx sends each plane row by row
 * through write_plane, which converts the bit depth into one shared row buffer. Failed checks
 * print the condition and location, and the caller returns -1.
 */
#include "alg_lib.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A fixed label printed in the diagnostics, not taken from __FILE__.
constexpr const char* source_name = "..\\..\\common\\alg_lib";

void report_location(const char* function, int line) {
    std::printf("\n  >File name: %s\n  >Function : %s\n  >Line No. : %d\n", source_name, function, line);
    std::fflush(stdout);
}

// Returns the condition so callers can chain checks inside an if. A failure is printed and flushed
// but never aborts.
bool check(bool condition, const char* text, const char* function, int line) {
    if (condition) return true;
    std::printf("\nASSERT failed at:\n  >File name: %s\n  >Function : %s\n  >Line No. : %d\n  >Condition: %s\n",
                source_name, function, line, text);
    std::fflush(stdout);
    return false;
}

// ALG_CHECK stringifies the expression. ALG_FORMAT_CHECK accepts 13 to 24 inclusive, but its
// printed text is fixed and names enPixelFormat whatever argument is passed.
#define ALG_CHECK(condition) check((condition), #condition, __func__, __LINE__)
#define ALG_FORMAT_CHECK(format)                                                                                       \
    check((format) >= PIXEL_FORMAT_YUV_A422 && (format) <= PIXEL_FORMAT_YUV_SEMIPLANAR_400,                            \
          "enPixelFormat >= PIXEL_FORMAT_YUV_A422 &&enPixelFormat <= PIXEL_FORMAT_YUV_SEMIPLANAR_400", __func__,       \
          __LINE__)

// These predicates must agree with the cases in ALG_LIB_GetChromWH: 23 and 24 have no chroma
// there, and 16 and 19 halve the chroma height there, so their chroma rows are halved here.
bool luma_only(int format) { return format == 23 || format == PIXEL_FORMAT_YUV_SEMIPLANAR_400; }
bool has_alpha(int format) { return format == PIXEL_FORMAT_YUV_A422 || format == 14; }
bool chroma_halved_vertically(int format) { return format == 16 || format == 19; }

// memcpy reads from any byte address without alignment or aliasing concerns; k counts samples, not
// bytes.
template <typename T>
uint64_t load_sample(const void* row, uint32_t k) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(row) + static_cast<std::size_t>(k) * sizeof(T), sizeof(T));
    return v;
}

// Any width other than 1, 2 or 4 is treated as 8 bytes, which covers every value of sample_bytes.
uint64_t read_sample(const void* row, uint32_t k, uint32_t bytes) {
    switch (bytes) {
        case 1: return load_sample<uint8_t>(row, k);
        case 2: return load_sample<uint16_t>(row, k);
        case 4: return load_sample<uint32_t>(row, k);
        default: return load_sample<uint64_t>(row, k);
    }
}

template <typename T>
void store_sample(void* row, uint32_t k, uint64_t v) {
    const T t = static_cast<T>(v);  // a narrower store keeps the low bits
    std::memcpy(static_cast<unsigned char*>(row) + static_cast<std::size_t>(k) * sizeof(T), &t, sizeof(T));
}

void write_sample(void* row, uint32_t k, uint32_t bytes, uint64_t v) {
    switch (bytes) {
        case 1: store_sample<uint8_t>(row, k, v); break;
        case 2: store_sample<uint16_t>(row, k, v); break;
        case 4: store_sample<uint32_t>(row, k, v); break;
        default: store_sample<uint64_t>(row, k, v); break;
    }
}

// Writes `rows` rows of `width` samples from a plane that starts `first` samples into its buffer.
bool write_plane(const void* plane, std::size_t first, uint32_t stride, uint32_t width, uint32_t rows,
                 uint32_t in_depth, uint32_t out_depth, uint32_t shift, void* buffer, std::FILE* out) {
    const uint32_t in_bytes = sample_bytes(in_depth);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sample_bytes(out_depth);
    // first and stride count input samples, so both are scaled by in_bytes. For example, with
    // stride 1920 and 2-byte samples, row 3 starts 3 * 1920 * 2 bytes past base.
    const unsigned char* base = static_cast<const unsigned char*>(plane) + first * in_bytes;
    for (uint32_t r = 0; r < rows; ++r) {
        convert_sample_depth(buffer, base + static_cast<std::size_t>(r) * stride * in_bytes, out_depth, in_depth, width,
                             shift);
        // A short write stops the plane at once, and the caller's chained ok then skips the later
        // planes.
        if (std::fwrite(buffer, 1, row_bytes, out) != row_bytes) return false;
    }
    return true;
}

}  // namespace

uint32_t sample_bytes(uint32_t bit_depth) {
    if (bit_depth <= 8) return 1;
    if (bit_depth <= 16) return 2;
    if (bit_depth <= 32) return 4;
    return 8;
}

int ALG_LIB_GetChromWH(const yuv_picture* pstPic, uint32_t* pu32W, uint32_t* pu32H) {
    if (!ALG_CHECK(pstPic != 0L) || !ALG_CHECK(pu32W != 0L) || !ALG_CHECK(pu32H != 0L)) return -1;
    const int enPixelFormat = pstPic->enPixelFormat;
    if (!ALG_FORMAT_CHECK(enPixelFormat)) return -1;
    const uint32_t w = pstPic->u32Width, h = pstPic->u32Height;
    const uint32_t half_w = w / 2 + w % 2, half_h = h / 2 + h % 2;  // odd sizes round up, without overflow
    // Formats 13, 15 and 18 halve only the width, 16 and 19 halve both sizes, 23 and 24 get zero,
    // and the rest keep full size.
    switch (enPixelFormat) {
        case 13:
        case 15:
        case 18:
            *pu32W = half_w;
            *pu32H = h;
            break;
        case 16:
        case 19:
            *pu32W = half_w;
            *pu32H = half_h;
            break;
        case 23:
        case 24:
            *pu32W = 0;
            *pu32H = 0;
            break;
        default:
            *pu32W = w;
            *pu32H = h;
            break;  // 14, 17, 20, 21, 22
    }
    return 0;
}

int ALG_LIB_GetYuvMem(yuv_picture* pstPic) {
    if (!ALG_CHECK(pstPic != 0L)) return -1;
    const int enPixelFormat = pstPic->enPixelFormat;
    if (!ALG_FORMAT_CHECK(enPixelFormat)) return -1;
    // Only the A entry owns the block, so the previous one is freed once here. A fresh record must
    // have A null, which ALG_LIB_InitYuvMemEx ensures.
    std::free(pstPic->pVirAddr[A_INDEX]);
    for (void*& p : pstPic->pVirAddr) p = nullptr;

    // Sizes in 64 bits: a large picture must be refused, never given a wrapped, undersized block.
    const uint64_t pads = uint64_t{pstPic->au16Pad[0]} + pstPic->au16Pad[1];
    // Luma rows include the top and bottom pads. Chroma rows round up when halved, so height 1081
    // gives 541, plus the same pads.
    const uint64_t luma = uint64_t{pstPic->au32Stride[Y_INDEX]} * (pstPic->u32Height + pads);
    uint64_t chroma = 0;
    if (!luma_only(enPixelFormat)) {
        const uint64_t h = pstPic->u32Height;
        const uint64_t rows = (chroma_halved_vertically(enPixelFormat) ? (h + 1) / 2 : h) + pads;
        chroma = uint64_t{pstPic->au32Stride[U_INDEX]} * rows;
    }
    // The block holds A and Y (luma samples each), then U and V (chroma samples each). Totals of
    // 2^31 samples or more leave base null and take the failure path.
    const uint64_t samples = 2 * (luma + chroma);
    unsigned char* base = nullptr;
    if (samples < (uint64_t{1} << 31))
        base = static_cast<unsigned char*>(std::malloc(samples * sample_bytes(pstPic->u32BitDepth) + 1));
    if (base == nullptr) {
        std::printf("can't get A memory");
        report_location(__func__, __LINE__);
        return -1;
    }
    const std::size_t bytes = sample_bytes(pstPic->u32BitDepth);
    pstPic->pVirAddr[A_INDEX] = base;
    // Offsets are A at 0, Y at luma, U at 2 * luma and V at 2 * luma + chroma, scaled by the
    // sample size. For luma-only formats U and V stay null.
    pstPic->pVirAddr[Y_INDEX] = base + luma * bytes;
    if (!luma_only(enPixelFormat)) {
        pstPic->pVirAddr[U_INDEX] = base + 2 * luma * bytes;
        pstPic->pVirAddr[V_INDEX] = base + (2 * luma + chroma) * bytes;
    }
    return 0;
}

int ALG_LIB_InitYuvMemEx(yuv_picture* pstPic, uint32_t width, uint32_t height, int enPixelFormat, uint32_t bit_depth) {
    if (!ALG_CHECK(pstPic != 0L)) return -1;
    // Clearing the pointers first makes the free inside ALG_LIB_GetYuvMem a no-op on a new record.
    // The pads are zeroed here, so the chroma stride gets no pad.
    for (void*& p : pstPic->pVirAddr) p = nullptr;
    for (uint16_t& pad : pstPic->au16Pad) pad = 0;
    pstPic->au64Reserved2[0] = pstPic->au64Reserved2[1] = 0;
    pstPic->u32Width = width;
    pstPic->u32Height = height;
    pstPic->u32BitDepth = bit_depth;
    pstPic->enPixelFormat = enPixelFormat;
    pstPic->au32Stride[Y_INDEX] = pstPic->au32Stride[A_INDEX] = width;
    uint32_t chroma_w = 0, chroma_h = 0;
    // Needs the format and width set above, and rejects an out-of-range format before anything is
    // allocated.
    if (ALG_LIB_GetChromWH(pstPic, &chroma_w, &chroma_h) != 0) return -1;
    const uint32_t pad = (uint32_t{pstPic->au16Pad[2]} + pstPic->au16Pad[3]) / 2;
    pstPic->au32Stride[U_INDEX] = pstPic->au32Stride[V_INDEX] = chroma_w + pad;
    pstPic->u32PlaneCount = 4;
    pstPic->bShift = 1;
    return ALG_LIB_GetYuvMem(pstPic) == 0 ? 0 : -1;
}

void ALG_LIB_FreeYuvMem(yuv_picture* pstPic) {
    if (pstPic == nullptr) return;
    std::free(pstPic->pVirAddr[A_INDEX]);
    for (void*& p : pstPic->pVirAddr) p = nullptr;
}

int convert_sample_depth(void* out, const void* in, uint32_t out_depth, uint32_t in_depth, uint32_t count,
                         uint32_t shift) {
    const uint32_t in_bytes = sample_bytes(in_depth), out_bytes = sample_bytes(out_depth);
    // Storage grows with the depth, so the depths alone tell the direction.
    const bool right = in_bytes > out_bytes || (in_bytes == out_bytes && in_depth >= out_depth);
    const uint32_t by = right ? in_depth - out_depth : out_depth - in_depth;
    if (in_bytes == 2 && out_bytes == 2) {  // the mask pictures' case, kept a plain loop
        const uint16_t* src = static_cast<const uint16_t*>(in);
        uint16_t* dst = static_cast<uint16_t*>(out);
        // With shifting off or equal depths the samples are copied unchanged. Shifts of 16 or more
        // clear the samples rather than shift past the type's width.
        if (shift != 1 || by == 0) {
            std::memmove(dst, src, static_cast<std::size_t>(count) * 2);
        } else if (by >= 16) {
            std::memset(dst, 0, static_cast<std::size_t>(count) * 2);
        } else {
            for (uint32_t k = 0; k < count; ++k) dst[k] = static_cast<uint16_t>(right ? src[k] >> by : src[k] << by);
        }
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t v = read_sample(in, k, in_bytes);
        // Shifts of 64 or more give 0. Without shifting, values are only narrowed or widened.
        if (shift == 1) v = by >= 64 ? 0 : right ? v >> by : v << by;
        write_sample(out, k, out_bytes, v);
    }
    return 0;
}

int ALG_LIB_WriteOneFrameEx(const yuv_picture* pstPic, uint32_t out_depth, std::FILE* pfOut) {
    if (!ALG_CHECK(pstPic != 0L) || !ALG_CHECK(pfOut != 0L)) return -1;
    const int enPixelFormat = pstPic->enPixelFormat;
    if (!ALG_FORMAT_CHECK(enPixelFormat)) return -1;
    if (!ALG_CHECK(pstPic->pVirAddr[Y_INDEX] != 0L)) return -1;
    uint32_t chroma_w = 0, chroma_h = 0;
    ALG_LIB_GetChromWH(pstPic, &chroma_w, &chroma_h);
    // One buffer sized for the widest row at the output depth serves every plane.
    const uint32_t widest = pstPic->u32Width > chroma_w ? pstPic->u32Width : chroma_w;
    void* buffer = std::malloc(static_cast<std::size_t>(widest) * sample_bytes(out_depth) + 1);
    if (buffer == nullptr) return -1;

    const uint32_t in_depth = pstPic->u32BitDepth, shift = pstPic->bShift;
    const uint16_t top = pstPic->au16Pad[0], left = pstPic->au16Pad[2];
    // The first visible sample skips the top pad rows, then the left pad. Chroma uses half the
    // left pad but the full top pad.
    const std::size_t luma_first = static_cast<std::size_t>(top) * pstPic->au32Stride[Y_INDEX] + left;
    const std::size_t chroma_first = static_cast<std::size_t>(top) * pstPic->au32Stride[U_INDEX] + left / 2;
    bool ok = true;
    // Planes are written in the order A (alpha formats only), Y, U, V. A failure skips the rest,
    // and the buffer is still freed.
    if (has_alpha(enPixelFormat))
        ok = write_plane(pstPic->pVirAddr[A_INDEX], luma_first, pstPic->au32Stride[A_INDEX], pstPic->u32Width,
                         pstPic->u32Height, in_depth, out_depth, shift, buffer, pfOut);
    ok = ok && write_plane(pstPic->pVirAddr[Y_INDEX], luma_first, pstPic->au32Stride[Y_INDEX], pstPic->u32Width,
                           pstPic->u32Height, in_depth, out_depth, shift, buffer, pfOut);
    if (!luma_only(enPixelFormat))
        for (int plane : {U_INDEX, V_INDEX})
            ok = ok && write_plane(pstPic->pVirAddr[plane], chroma_first, pstPic->au32Stride[plane], chroma_w, chroma_h,
                                   in_depth, out_depth, shift, buffer, pfOut);
    std::free(buffer);
    return ok ? 0 : -1;
}
