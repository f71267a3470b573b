// A camera's JPEG: the marker walk (`check_jpeg`) and then the decode it admits, as the preview and
// the stream decode a frame. What the walk admits decodes within bounds, each input on its own: in
// at most kLongestDecode of processor time and kMostDecodeHeap of memory, into a picture of the size
// the walk read (turned a quarter where the picture's orientation says so), or into nothing.
#include "fuzz_target.h"

#include "crafted_jpeg.h"
#include "peak_memory.h"
#include "plyvora/picture_size.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <optional>

#include <time.h>

// The sanitizers' allocator hooks; only the sanitized builds have them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

namespace {

using crafted_jpeg::put16;
// The worst admitted pictures seen took about 2 s and 623 MiB; these leave room for a slow machine
// and the sanitizers. Time is the process's processor time: a busy machine stretches the wall
// clock of a decode, not its cost.
constexpr double kLongestDecode = 10.0;  // seconds
constexpr std::int64_t kMostDecodeHeap = std::int64_t(1) << 30;

std::atomic<std::int64_t> g_live_heap{0};
std::atomic<std::int64_t> g_peak_heap{0};

void on_malloc(const volatile void*, std::size_t size) {
    const std::int64_t live = g_live_heap.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peak_heap.load();
    while (live > peak && !g_peak_heap.compare_exchange_weak(peak, live)) {
    }
}

void on_free(const volatile void* p) {
    if (p) g_live_heap.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

bool heap_hooks_installed() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
                                  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
}

// The most memory one input held at once beyond what was held before it: the heap, counted by the
// allocator hooks where the build has them; else the growth of the resident high-water mark.
class decode_memory {
public:
    decode_memory() {
        if (heap_hooks_installed()) {
            start_ = g_live_heap.load();
            g_peak_heap.store(start_);
        } else {
            resident_.emplace();
        }
    }
    std::int64_t bytes() const {
        if (!resident_) return g_peak_heap.load() - start_;
        return resident_->available() ? std::int64_t(resident_->kib()) * 1024 : 0;
    }

private:
    std::int64_t start_ = 0;
    std::optional<peak_memory::growth> resident_;
};

std::vector<std::uint8_t> encoded(int width, int height, bool progressive) {
    cv::Mat picture(height, width, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80, cv::IMWRITE_JPEG_PROGRESSIVE, progressive});
    return jpeg;
}

double processor_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
    out.push_back(0xFF);
    out.push_back(marker);
    put16(out, static_cast<int>(body.size()) + 2);
    out.insert(out.end(), body.begin(), body.end());
}

// A frame header's body (also a hierarchical picture's size, which has the same form).
std::vector<std::uint8_t> frame_body(int precision, int width, int height, int components) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(precision)};
    put16(body, height);
    put16(body, width);
    body.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c) body.insert(body.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    return body;
}

// Start of picture, tables, `before` (segments ahead of the frame), a frame of the coding process
// `sof`, one scan of every component with a few bytes of data, end of picture.
std::vector<std::uint8_t> crafted(std::uint8_t sof, int precision, int width, int height,
                                  const std::vector<std::uint8_t>& before = {}, int scan_start = 0, int scan_end = 63) {
    std::vector<std::uint8_t> out = crafted_jpeg::frame(8, 8, 3, false);
    out.resize(out.size() - (2 + 8 + 3 * 3));  // the crafted frame header goes; its tables stay
    out.insert(out.end(), before.begin(), before.end());
    segment(out, sof, frame_body(precision, width, height, 3));
    segment(
        out, 0xDA,
        {3, 1, 0x00, 2, 0x00, 3, 0x00, static_cast<std::uint8_t>(scan_start), static_cast<std::uint8_t>(scan_end), 0});
    out.insert(out.end(), {0x12, 0x34, 0x56, 0x78, 0xFF, 0xD9});
    return out;
}

// A picture with `extra` inserted after its start marker.
std::vector<std::uint8_t> after_start(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& extra) {
    jpeg.insert(jpeg.begin() + 2, extra.begin(), extra.end());
    return jpeg;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::vector<std::string> fuzz_seeds() {
    // The DC table of the crafted pictures, repeated: each segment is read, then replaced.
    const std::vector<std::uint8_t> head = crafted_jpeg::frame(8, 8, 3, false);
    const std::vector<std::uint8_t> dht(head.begin() + 2 + 4 + 65, head.begin() + 2 + 4 + 65 + 33);
    std::vector<std::uint8_t> tables;
    for (int i = 0; i < 1000; ++i) tables.insert(tables.end(), dht.begin(), dht.end());
    std::vector<std::uint8_t> restart_interval_1;
    segment(restart_interval_1, 0xDD, {0x00, 0x01});
    std::vector<std::uint8_t> hierarchical;
    segment(hierarchical, 0xDE, frame_body(8, 8000, 8000, 3));
    // An orientation that turns the picture a quarter (Exif, little-endian, one entry: orientation 6).
    std::vector<std::uint8_t> turned;
    segment(turned, 0xE1, {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                           0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0});
    return {
        text(encoded(64, 48, false)),
        text(encoded(64, 48, true)),
        text(after_start(encoded(40, 24, false), turned)),
        text(after_start(encoded(64, 48, false), restart_interval_1)),
        // The largest picture admitted, with almost no data.
        text(crafted(0xC0, 8, 8000, 8000)),
        // More scans than a camera sends (refused), and as many as admitted.
        text(crafted_jpeg::scan_bomb(3000)),
        text(crafted_jpeg::scan_bomb(32, 1024, 1024)),
        // Four components (refused).
        text(crafted_jpeg::four_components()),
        // Arithmetic coding, sequential and progressive.
        text(crafted(0xC9, 8, 1024, 768)),
        text(crafted(0xCA, 8, 1024, 768, {}, 0, 0)),
        // A restart interval of one block.
        text(crafted(0xC0, 8, 1024, 768, restart_interval_1)),
        // A thousand Huffman table segments before the frame.
        text(crafted(0xC0, 8, 640, 480, tables)),
        // 12-bit samples, lossless coding (predictor 1), a hierarchical picture.
        text(crafted(0xC1, 12, 640, 480)),
        text(crafted(0xC3, 8, 640, 480, {}, 1, 0)),
        text(crafted(0xC5, 8, 640, 480, hierarchical)),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    const double started = processor_seconds();
    const decode_memory memory;
    const qvs::plyvora::jpeg_shape shape = qvs::plyvora::check_jpeg(data, size);
    cv::Mat picture;
    if (shape.refusal == qvs::plyvora::jpeg_refusal::none) {
        // The walk admits at most kLargestPictureBytes, so the length fits the decoder's int.
        const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(data));
        try {
            picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            picture.release();
        }
    }
    const double took = processor_seconds() - started;
    const std::int64_t held = memory.bytes();
    if (took > kLongestDecode || held > kMostDecodeHeap) {
        std::fprintf(stderr, "%d x %d, %d components, %d scans: %.1f s and %lld MiB\n", shape.size.width,
                     shape.size.height, shape.components, shape.scans, took, static_cast<long long>(held >> 20));
    }
    FUZZ_CHECK(took <= kLongestDecode);
    FUZZ_CHECK(held <= kMostDecodeHeap);
    if (!picture.empty()) {
        const int w = shape.size.width, h = shape.size.height;
        const bool as_claimed = (picture.cols == w && picture.rows == h) || (picture.cols == h && picture.rows == w);
        if (!as_claimed)
            std::fprintf(stderr, "the walk read %d x %d, the decoder made %d x %d\n", w, h, picture.cols, picture.rows);
        FUZZ_CHECK(as_claimed);
    }
    return 0;
}
