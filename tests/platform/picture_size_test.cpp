// Pictures from a camera that claim to be huge: the claim is read from the JPEG's frame header
// and refused before the decoder allocates anything, on the preview and the stream paths alike.
#include "plyvora/frame_display.h"
#include "plyvora/picture_size.h"
#include "plyvora/plv_ports.h"
#include "os/debug_output.h"

#include "peak_memory.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

std::vector<std::uint8_t> small_jpeg(bool progressive = false) {
    cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 50, cv::IMWRITE_JPEG_PROGRESSIVE, progressive});
    return jpeg;
}

// The same picture with its frame header claiming width x height.
std::vector<std::uint8_t> claiming(std::vector<std::uint8_t> jpeg, int width, int height) {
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
    const peak_memory::growth memory;
    (void)memory;
    const auto start = steady::now();
    EXPECT_FALSE(qvs::plyvora::decode_frame(huge.data(), huge.size(), 64, 36, out));
    EXPECT_LT(steady::now() - start, std::chrono::milliseconds(50));
#if !defined(__SANITIZE_ADDRESS__)
    if (memory.available()) {
        EXPECT_LT(memory.kib(), 16 << 10) << "decoding would take 2.6 GB";
    }
#endif
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_EQ(trace.taken(),
              std::vector<std::string>{"Preview frame refused: its header claims 30000 x 30000 pixels, more than any "
                                       "camera makes."});
    ASSERT_TRUE(qvs::plyvora::decode_frame(honest.data(), honest.size(), 64, 36, out));
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.pixels.size(), 64u * 36u);
}

TEST(PictureSize, StreamFrameClaimingTooMuchIsSkipped) {
    trace_capture trace;
    std::int32_t port = -1;
    ASSERT_TRUE(PLV_GetPort(&port));
    std::uint8_t head[40] = {'P', 'L', 'V', 'S', 1};
    const std::uint32_t nominal[3] = {24, 16, 1};
    std::memcpy(head + 8, nominal, sizeof nominal);
    ASSERT_TRUE(PLV_OpenStream(port, head, sizeof head, 1 << 20));
    ASSERT_TRUE(PLV_Play(port, nullptr));
    auto packet = [](const std::vector<std::uint8_t>& jpeg) {
        std::vector<std::uint8_t> p{'P', 'L', 'V', 'F', 0, 0, 0, 0};
        const auto n = static_cast<std::uint32_t>(jpeg.size());
        std::memcpy(p.data() + 4, &n, 4);
        p.insert(p.end(), jpeg.begin(), jpeg.end());
        return p;
    };
    const auto start = steady::now();
    for (const auto& p : {packet(claiming(small_jpeg(), 30000, 30000)), packet(small_jpeg())})
        ASSERT_TRUE(PLV_InputData(port, p.data(), static_cast<std::uint32_t>(p.size())));
    while (plyvora::decoded_frames(port) < 1 && steady::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(plyvora::decoded_frames(port), 1u) << "the honest frame after the refused one";
    EXPECT_LT(steady::now() - start, std::chrono::seconds(2));
    PLV_Stop(port);
    PLV_CloseStream(port);
    PLV_FreePort(port);
    EXPECT_EQ(trace.taken(),
              std::vector<std::string>{"Stream frame refused: its header claims 30000 x 30000 pixels, more than any "
                                       "camera makes."});
}

}  // namespace
