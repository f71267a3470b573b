// Pictures from a camera that claim to be huge: the claim is read from the JPEG's frame header
// and refused before the decoder allocates anything, on the preview and the stream paths alike.
#include "plyvora/frame_display.h"
#include "plyvora/picture_size.h"
#include "plyvora/plv_ports.h"
#include "os/debug_output.h"

#include "crafted_jpeg.h"
#include "peak_memory.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

std::vector<std::uint8_t> small_jpeg(bool progressive = false) {
    // cv::Mat takes rows then columns, so the picture is 24 wide and 16 high.
    cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 50, cv::IMWRITE_JPEG_PROGRESSIVE, progressive});
    return jpeg;
}

// The same picture with its frame header claiming width x height.
std::vector<std::uint8_t> claiming(std::vector<std::uint8_t> jpeg, int width, int height) {
    // Starting after the two start-of-image bytes, this finds the first baseline (FFC0) or
    // progressive (FFC2) frame header. Two length bytes and one precision byte come first, so
    // height is at i+5..i+6 and width at i+7..i+8, big-endian. i + 9 < size keeps every write in
    // range. Without a header the bytes come back unchanged.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// Collects debug lines for the lifetime of the object and restores the previous sink on
// destruction. The mutex guards lines against the sink being called while taken() copies them.
struct trace_capture {
    std::mutex mutex;
    std::vector<std::string> lines;
    qvs::os::debug_sink previous;
    trace_capture() {
        previous = qvs::os::set_debug_sink([this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(t);
        });
    }
    ~trace_capture() { qvs::os::set_debug_sink(previous); }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// jpeg says the bytes start like a JPEG; read says a frame header with a usable size was found. A
// zero height, which JPEG lets the data supply later, counts as unread.
TEST(PictureSize, ClaimsReadFromTheFrameHeader) {
    const auto honest = small_jpeg();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool jpeg, read;
        int width, height;
    } cases[] = {
        {"baseline", honest, true, true, 24, 16},
        {"progressive", small_jpeg(true), true, true, 24, 16},
        {"claiming 30000 x 30000", claiming(honest, 30000, 30000), true, true, 30000, 30000},
        {"height left to the data", claiming(honest, 24, 0), true, false, 0, 0},
        {"cut before the frame header", std::vector<std::uint8_t>(honest.begin(), honest.begin() + 20), true, false, 0,
         0},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, false, false, 0, 0},
        {"empty", {}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto claim = qvs::plyvora::jpeg_picture_size(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(claim.jpeg, c.jpeg) << c.what;
        EXPECT_EQ(claim.read, c.read) << c.what;
        // Width and height are compared only when the size was read.
        if (c.read) {
            EXPECT_EQ(claim.width, c.width) << c.what;
            EXPECT_EQ(claim.height, c.height) << c.what;
        }
    }
}

TEST(PictureSize, HugeClaimIsRefusedQuicklyWithoutThePicture) {
    const auto honest = small_jpeg();
    const auto huge = claiming(honest, 30000, 30000);
    trace_capture trace;
    qvs::ui::bitmap out;
    // The measurement starts right before the decode, so kib() gives the peak growth the decode
    // caused.
    const peak_memory::growth memory;
    (void)memory;
    const auto start = steady::now();
    EXPECT_FALSE(qvs::plyvora::decode_frame(huge.data(), huge.size(), 64, 36, out));
    EXPECT_LT(steady::now() - start, std::chrono::milliseconds(50));
#if !defined(__SANITIZE_ADDRESS__)
    if (memory.available()) {
        // 16 << 10 KiB is 16 MiB; decoding 30000 × 30000 × 3 bytes would need about 2.7e9 bytes.
        EXPECT_LT(memory.kib(), 16 << 10) << "decoding would take 2.6 GB";
    }
#endif
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_EQ(trace.taken(),
              std::vector<std::string>{"Preview frame refused: its header claims 30000 x 30000 pixels, more than any "
                                       "camera makes."});
    // The honest picture is scaled to the asked 64 × 36, one 32-bit value per pixel: 2304 in all.
    ASSERT_TRUE(qvs::plyvora::decode_frame(honest.data(), honest.size(), 64, 36, out));
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.pixels.size(), 64u * 36u);
}

// check_jpeg reads only markers. Up to 32 scans pass and the 33rd is refused, and counting stops
// there, so 3000 scans report 33. Component counts other than 1 or 3 are refused. A zero height,
// or a scan before any frame header, gives no_size.
TEST(PictureSize, MarkersAreReadBeforeDecoding) {
    using qvs::plyvora::jpeg_refusal;
    std::vector<std::uint8_t> grey;
    cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), grey);
    // A real encoder's progressive picture of noise, which takes all of its scans.
    cv::Mat noise(120, 160, CV_8UC3);
    cv::randu(noise, 0, 255);
    std::vector<std::uint8_t> progressive;
    cv::imencode(".jpg", noise, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        jpeg_refusal refusal;
        int components, scans;  // -1: not compared
    } cases[] = {
        {"baseline", small_jpeg(), jpeg_refusal::none, 3, 1},
        {"grey", grey, jpeg_refusal::none, 1, 1},
        {"progressive", progressive, jpeg_refusal::none, 3, -1},
        {"32 scans", crafted_jpeg::scan_bomb(32), jpeg_refusal::none, 3, 32},
        {"33 scans", crafted_jpeg::scan_bomb(33), jpeg_refusal::scans, 3, 33},
        {"3000 scans, read up to the 33rd", crafted_jpeg::scan_bomb(3000), jpeg_refusal::scans, 3, 33},
        {"four components", crafted_jpeg::four_components(), jpeg_refusal::components, 4, 0},
        {"two components", crafted_jpeg::frame(64, 48, 2, false), jpeg_refusal::components, 2, 0},
        {"30000 x 30000", claiming(small_jpeg(), 30000, 30000), jpeg_refusal::too_large, -1, 0},
        {"height left to the data", claiming(small_jpeg(), 24, 0), jpeg_refusal::no_size, -1, 0},
        {"scan before the frame header",
         {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9},
         jpeg_refusal::no_size,
         -1,
         -1},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, jpeg_refusal::not_jpeg, -1, -1},
    };
    // One folder serves every case; picture.jpg is rewritten each time round the loop.
    static const temp_folder folder;
    for (const Case& c : cases) {
        const auto shape = qvs::plyvora::check_jpeg(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(shape.refusal, c.refusal) << c.what;
        if (c.components >= 0) {
            EXPECT_EQ(shape.components, c.components) << c.what;
        }
        if (c.scans >= 0) {
            EXPECT_EQ(shape.scans, c.scans) << c.what;
        }
        // Read from a file, block by block, the markers say the same.
        const std::string path = folder / "picture.jpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        // check_jpeg_file reads the same bytes from disk and must agree field by field with the
        // in-memory check.
        const auto from_file = qvs::plyvora::check_jpeg_file(path);
        EXPECT_EQ(from_file.refusal, shape.refusal) << c.what;
        EXPECT_EQ(from_file.scans, shape.scans) << c.what;
        EXPECT_EQ(from_file.components, shape.components) << c.what;
    }
    // A file longer than any camera picture (sparse: a small picture, then 4 GiB of nothing) is
    // judged by its length, unread.
    const std::string sparse = folder / "sparse.jpg";
    {
        const auto honest = small_jpeg();
        std::ofstream(sparse, std::ios::binary)
            .write(reinterpret_cast<const char*>(honest.data()), static_cast<std::streamsize>(honest.size()));
        // resize_file extends the file with a hole, so 4 GiB is claimed without writing it; the
        // refusal must come from the length alone, within a second.
        std::filesystem::resize_file(sparse, 4ull << 30);
    }
    const auto start = steady::now();
    const auto long_file = qvs::plyvora::check_jpeg_file(sparse);
    EXPECT_LT(steady::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(long_file.refusal, jpeg_refusal::too_long);
    EXPECT_EQ(qvs::plyvora::refusal_text(long_file), "its 4294967296 bytes are more than any camera sends.");
    std::filesystem::remove(sparse);

    // A real encoder's progressive output stays within kMostScans, so the scan limit does not
    // refuse genuine pictures.
    const auto scans = qvs::plyvora::check_jpeg(progressive.data(), progressive.size()).scans;
    EXPECT_GT(scans, 1);
    EXPECT_LE(scans, qvs::plyvora::kMostScans);
    // The crafted pictures are real ones: made small, the decoder takes them.
    for (const auto& bytes : {crafted_jpeg::scan_bomb(20, 160, 120), crafted_jpeg::four_components(160, 120)})
        EXPECT_EQ(cv::imdecode(bytes, cv::IMREAD_UNCHANGED).cols, 160);
}

TEST(PictureSize, ScanBombAndFourComponentsAreRefusedBeforeDecoding) {
    trace_capture trace;
    std::vector<std::uint8_t> progressive;
    cv::imencode(".jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(10, 200, 30)), progressive,
                 {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    qvs::ui::bitmap out;
    for (const auto& bytes : {crafted_jpeg::scan_bomb(3000), crafted_jpeg::four_components()}) {
        const auto start = steady::now();
        // Both pictures must be refused by the marker check within 100 ms each, leaving out
        // untouched.
        EXPECT_FALSE(qvs::plyvora::decode_frame(bytes.data(), bytes.size(), 64, 36, out));
        EXPECT_LT(steady::now() - start, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_EQ(trace.taken(),
              (std::vector<std::string>{"Preview frame refused: it has more than 32 scans, more than any camera sends.",
                                        "Preview frame refused: it has 4 colour components; a camera sends 1 or 3."}));
    ASSERT_TRUE(qvs::plyvora::decode_frame(progressive.data(), progressive.size(), 64, 36, out));
    // Its colour (10, 200, 30) as blue, green, red, give or take the coding.
    const std::uint32_t p = out.pixels[0];
    EXPECT_NEAR(int(p >> 16 & 0xFF), 30, 4);
    EXPECT_NEAR(int(p >> 8 & 0xFF), 200, 4);
    EXPECT_NEAR(int(p & 0xFF), 10, 4);
}

TEST(PictureSize, StreamFrameClaimingTooMuchIsSkipped) {
    trace_capture trace;
    std::int32_t port = -1;
    ASSERT_TRUE(PLV_GetPort(&port));
    std::uint8_t head[40] = {'P', 'L', 'V', 'S', 1};
    const std::uint32_t nominal[3] = {24, 16, 1};
    // The three 32-bit values are copied in host byte order at offset 8; the first two match the
    // honest picture's 24 × 16.
    std::memcpy(head + 8, nominal, sizeof nominal);
    ASSERT_TRUE(PLV_OpenStream(port, head, sizeof head, 1 << 20));
    ASSERT_TRUE(PLV_Play(port, nullptr));
    // A frame packet is "PLVF", a 4-byte length in host byte order, then the JPEG bytes.
    auto packet = [](const std::vector<std::uint8_t>& jpeg) {
        std::vector<std::uint8_t> p{'P', 'L', 'V', 'F', 0, 0, 0, 0};
        const auto n = static_cast<std::uint32_t>(jpeg.size());
        std::memcpy(p.data() + 4, &n, 4);
        p.insert(p.end(), jpeg.begin(), jpeg.end());
        return p;
    };
    const auto start = steady::now();
    // On a decoder without the marker check the scan bomb alone holds the port for tens of seconds.
    for (const auto& p : {packet(claiming(small_jpeg(), 30000, 30000)), packet(crafted_jpeg::scan_bomb(3000)),
                          packet(crafted_jpeg::four_components()), packet(small_jpeg())})
        ASSERT_TRUE(PLV_InputData(port, p.data(), static_cast<std::uint32_t>(p.size())));
    // Polls every 2 ms for up to 5 seconds until the honest frame is decoded.
    while (plyvora::decoded_frames(port) < 1 && steady::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(plyvora::decoded_frames(port), 1u) << "the honest frame after the refused one";
    EXPECT_LT(steady::now() - start, std::chrono::seconds(2));
    // The port is stopped, closed and freed in the reverse order of its setup.
    PLV_Stop(port);
    PLV_CloseStream(port);
    PLV_FreePort(port);
    EXPECT_EQ(trace.taken(),
              (std::vector<std::string>{
                  "Stream frame refused: its header claims 30000 x 30000 pixels, more than any camera makes.",
                  "Stream frame refused: it has more than 32 scans, more than any camera sends.",
                  "Stream frame refused: it has 4 colour components; a camera sends 1 or 3."}));
}

}  // namespace
