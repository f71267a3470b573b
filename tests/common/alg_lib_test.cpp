// The YUV picture buffers: chroma sizes per format, plane layout, depth conversion, frame bytes,
// and the refusals (broken preconditions, pictures too large to allocate) with their texts.
#include "alg_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The library reports refusals on stdout, so tests capture that text while the return code comes
// back through rc.
std::string captured(const std::function<int()>& f, int& rc) {
    testing::internal::CaptureStdout();
    rc = f();
    return testing::internal::GetCapturedStdout();
}

// The bytes a frame writer puts into a memory stream.
std::vector<unsigned char> frame_bytes(const yuv_picture& pic, uint32_t depth, int& rc) {
    // open_memstream allocates the buffer itself, and data and size are only final after fclose,
    // which is why the vector is copied out after closing and the buffer freed afterwards.
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    rc = ALG_LIB_WriteOneFrameEx(&pic, depth, f);
    std::fclose(f);
    std::vector<unsigned char> bytes(data, data + size);
    std::free(data);
    return bytes;
}

}  // namespace

TEST(AlgLib, ChromaSizeOfEveryFormat) {
    struct {
        int format;
        uint32_t w, h;
    } cases[] = {{13, 3, 3}, {14, 5, 3}, {15, 3, 3}, {16, 3, 2}, {17, 5, 3}, {18, 3, 3},
                 {19, 3, 2}, {20, 5, 3}, {21, 5, 3}, {22, 5, 3}, {23, 0, 0}, {24, 0, 0}};
    // The 5×3 picture has odd sides, so the cases check rounding: format 16 gives 3×2, which means
    // halves round up. Presetting w and h to 99 catches a format that leaves them untouched.
    for (const auto& c : cases) {
        yuv_picture pic{};
        pic.u32Width = 5;
        pic.u32Height = 3;
        pic.enPixelFormat = c.format;
        uint32_t w = 99, h = 99;
        EXPECT_EQ(ALG_LIB_GetChromWH(&pic, &w, &h), 0);
        EXPECT_EQ(w, c.w) << c.format;
        EXPECT_EQ(h, c.h) << c.format;
    }
}

TEST(AlgLib, BrokenPreconditionsPrintTheAssertionBlock) {
    yuv_picture pic{};
    // 12 lies below the accepted format range, so the fourth case fails the range condition.
    pic.enPixelFormat = 12;
    uint32_t w = 0, h = 0;
    // The expected text must start with the head and the function name, followed by a line-number
    // field whose value is not compared. rfind(…, 0) == 0 is a starts-with test.
    const std::string head = "\nASSERT failed at:\n  >File name: ..\\..\\common\\alg_lib\n  >Function : ";
    struct {
        std::function<int()> call;
        std::string function, condition;
    } cases[] = {
        {[&] { return ALG_LIB_GetChromWH(nullptr, &w, &h); }, "ALG_LIB_GetChromWH", "pstPic != 0L"},
        {[&] { return ALG_LIB_GetChromWH(&pic, nullptr, &h); }, "ALG_LIB_GetChromWH", "pu32W != 0L"},
        {[&] { return ALG_LIB_GetChromWH(&pic, &w, nullptr); }, "ALG_LIB_GetChromWH", "pu32H != 0L"},
        {[&] { return ALG_LIB_GetChromWH(&pic, &w, &h); }, "ALG_LIB_GetChromWH",
         "enPixelFormat >= PIXEL_FORMAT_YUV_A422 &&enPixelFormat <= PIXEL_FORMAT_YUV_SEMIPLANAR_400"},
        {[&] { return ALG_LIB_GetYuvMem(nullptr); }, "ALG_LIB_GetYuvMem", "pstPic != 0L"},
        {[&] { return ALG_LIB_InitYuvMemEx(nullptr, 4, 4, 23, 10); }, "ALG_LIB_InitYuvMemEx", "pstPic != 0L"},
        {[&] { return ALG_LIB_WriteOneFrameEx(&pic, 10, nullptr); }, "ALG_LIB_WriteOneFrameEx", "pfOut != 0L"},
        {[&] {
             // A zeroed picture has no Y address, so writing it fails the plane check. Its output
             // goes to stdout, which captured collects.
             yuv_picture empty{};
             empty.enPixelFormat = 23;
             return ALG_LIB_WriteOneFrameEx(&empty, 10, stdout);
         },
         "ALG_LIB_WriteOneFrameEx", "pstPic->pVirAddr[Y_INDEX] != 0L"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        const std::string out = captured(c.call, rc);
        EXPECT_EQ(rc, -1) << c.condition;
        ASSERT_EQ(out.rfind(head + c.function + "\n  >Line No. : ", 0), 0u) << out;
        EXPECT_NE(out.find("\n  >Condition: " + c.condition + "\n"), std::string::npos) << out;
    }
}

TEST(AlgLib, InitialisationLaysOutThePlanesInOneAllocation) {
    yuv_picture pic;
    // Filling with 0x5a first shows that initialisation itself zeroes the reserved and padding
    // fields.
    std::memset(&pic, 0x5a, sizeof pic);
    ASSERT_EQ(ALG_LIB_InitYuvMemEx(&pic, 5, 3, 16, 10), 0);
    EXPECT_EQ(pic.u32Width, 5u);
    EXPECT_EQ(pic.u32Height, 3u);
    EXPECT_EQ(pic.u32BitDepth, 10u);
    EXPECT_EQ(pic.u32PlaneCount, 4u);
    EXPECT_EQ(pic.bShift, 1u);
    EXPECT_EQ(pic.au64Reserved2[0], 0u);
    EXPECT_EQ(pic.au16Pad[3], 0u);
    EXPECT_EQ(pic.au32Stride[Y_INDEX], 5u);
    EXPECT_EQ(pic.au32Stride[A_INDEX], 5u);
    EXPECT_EQ(pic.au32Stride[U_INDEX], 3u);
    EXPECT_EQ(pic.au32Stride[V_INDEX], 3u);
    // A, Y (15 samples each), then U and V (3 x 2 samples each), two bytes a sample.
    auto* a = static_cast<unsigned char*>(pic.pVirAddr[A_INDEX]);
    // All four planes share one block: A at 0, Y at 15 × 2 = 30, U at 60 and V at 60 + 3 × 2 × 2 =
    // 72, 84 bytes in all.
    EXPECT_EQ(static_cast<unsigned char*>(pic.pVirAddr[Y_INDEX]) - a, 30);
    EXPECT_EQ(static_cast<unsigned char*>(pic.pVirAddr[U_INDEX]) - a, 60);
    EXPECT_EQ(static_cast<unsigned char*>(pic.pVirAddr[V_INDEX]) - a, 72);
    std::memset(a, 0xff, 84);  // the whole block is ours (the sanitizers check it)
    ALG_LIB_FreeYuvMem(&pic);
    // Freeing clears the A pointer.
    EXPECT_EQ(pic.pVirAddr[A_INDEX], nullptr);
}

TEST(AlgLib, PicturesTooLargeAreRefusedNotUnderAllocated) {
    // 2 x (65536 x 32768) samples is 2^32: a 32-bit size would wrap to 0.
    struct {
        uint32_t w, h;
        int format;
        int rc;
    } cases[] = {{65536, 32768, 23, -1}, {32768, 32768, 23, -1}, {16384, 32768, 14, -1}, {1000, 1000, 14, 0}};
    for (const auto& c : cases) {
        yuv_picture pic{};
        int rc = 0;
        // A refused picture must print the A-memory message from ALG_LIB_GetYuvMem and keep a null
        // A pointer. Every case is freed, refused or not.
        const std::string out = captured([&] { return ALG_LIB_InitYuvMemEx(&pic, c.w, c.h, c.format, 8); }, rc);
        EXPECT_EQ(rc, c.rc) << c.w << " x " << c.h;
        if (c.rc != 0) {
            EXPECT_EQ(out.rfind("can't get A memory\n  >File name: ..\\..\\common\\alg_lib\n  >Function : "
                                "ALG_LIB_GetYuvMem\n  >Line No. : ",
                                0),
                      0u)
                << out;
            EXPECT_EQ(pic.pVirAddr[A_INDEX], nullptr);
        }
        ALG_LIB_FreeYuvMem(&pic);
    }
}

// Shifted cases move the bits: 10→8 takes 1023 to 255, 10→16 takes it to 1023 << 6 = 65472, 8→10
// takes 255 to 1020, 16→12 takes 0xfff0 to 0xfff, and 32→64 moves the word to the high half.
// Unshifted 16→8 keeps only the low byte, 0x34.
TEST(AlgLib, SampleDepthConversion) {
    struct {
        uint32_t out_depth, in_depth, shift;
        uint64_t in, out;
    } cases[] = {
        {8, 10, 1, 1023, 255},       {16, 10, 1, 1023, 65472},
        {10, 10, 1, 1023, 1023},     {8, 10, 0, 1023, 255},
        {10, 8, 1, 255, 1020},       {10, 8, 0, 200, 200},
        {32, 8, 1, 255, 255u << 24}, {8, 16, 0, 0x1234, 0x34},
        {12, 16, 1, 0xfff0, 0xfff},  {64, 32, 1, 0xffffffffu, 0xffffffff00000000u},
    };
    for (const auto& c : cases) {
        uint64_t in = 0, out = 0xdeadbeefdeadbeefu;
        std::memcpy(&in, &c.in, 8);  // little-endian: the low bytes hold the stored sample
        const uint64_t before = out;
        EXPECT_EQ(convert_sample_depth(&out, &in, c.out_depth, c.in_depth, 1, c.shift), 0);
        const uint32_t bytes = sample_bytes(c.out_depth);
        // For 8-byte samples the mask is all ones, because shifting a 64-bit value by 64 is
        // undefined. The bytes outside the mask must keep the pattern that was in out before the
        // call.
        const uint64_t mask = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
        EXPECT_EQ(out & mask, c.out) << c.in_depth << " -> " << c.out_depth;
        EXPECT_EQ(out & ~mask, before & ~mask) << "wrote past one sample";
    }
}

TEST(AlgLib, FrameHoldsThePlanesOfItsFormat) {
    // Format 13: A, Y, then half-width U and V; 8-bit samples written at 16 bits without shift.
    yuv_picture pic{};
    ASSERT_EQ(ALG_LIB_InitYuvMemEx(&pic, 3, 2, 13, 8), 0);
    // With the shift off, each 8-bit value is written as a 16-bit little-endian sample: the value
    // byte, then a zero. U and V hold 2×2 samples each for a 3×2 picture.
    pic.bShift = 0;
    auto* a = static_cast<uint8_t*>(pic.pVirAddr[A_INDEX]);
    auto* y = static_cast<uint8_t*>(pic.pVirAddr[Y_INDEX]);
    auto* u = static_cast<uint8_t*>(pic.pVirAddr[U_INDEX]);
    auto* v = static_cast<uint8_t*>(pic.pVirAddr[V_INDEX]);
    for (int k = 0; k < 6; ++k) a[k] = static_cast<uint8_t>(10 + k), y[k] = static_cast<uint8_t>(20 + k);
    for (int k = 0; k < 4; ++k) u[k] = static_cast<uint8_t>(30 + k), v[k] = static_cast<uint8_t>(40 + k);
    int rc = 0;
    const std::vector<unsigned char> bytes = frame_bytes(pic, 16, rc);
    EXPECT_EQ(rc, 0);
    std::vector<unsigned char> expected;
    auto put = [&](int value) { expected.push_back(static_cast<unsigned char>(value)), expected.push_back(0); };
    for (int k = 0; k < 6; ++k) put(10 + k);
    for (int k = 0; k < 6; ++k) put(20 + k);
    for (int k = 0; k < 4; ++k) put(30 + k);
    for (int k = 0; k < 4; ++k) put(40 + k);
    EXPECT_EQ(bytes, expected);
    ALG_LIB_FreeYuvMem(&pic);

    // Format 23 writes the luma plane alone.
    ASSERT_EQ(ALG_LIB_InitYuvMemEx(&pic, 3, 2, 23, 10), 0);
    auto* luma = static_cast<uint16_t*>(pic.pVirAddr[Y_INDEX]);
    for (int k = 0; k < 6; ++k) luma[k] = static_cast<uint16_t>(1018 + k);
    // 10-bit samples 1018–1023 shifted down by two give 254, 254, 255, 255, 255, 255.
    EXPECT_EQ(frame_bytes(pic, 8, rc), (std::vector<unsigned char>{254, 254, 255, 255, 255, 255}));
    ALG_LIB_FreeYuvMem(&pic);
}

TEST(AlgLib, RefusedWriteIsReported) {
    yuv_picture pic{};
    ASSERT_EQ(ALG_LIB_InitYuvMemEx(&pic, 64, 64, 23, 10), 0);
    // Every write to /dev/full fails, and with unbuffered output that failure reaches the write
    // call itself instead of surfacing at fclose.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(ALG_LIB_WriteOneFrameEx(&pic, 10, full), -1);
    std::fclose(full);
    ALG_LIB_FreeYuvMem(&pic);
}
