// The chained fine-tuning driver and the library's two exports.
#include "auto_fine_tuning.h"
#include "os/debug_folder.h"
#include "os/paths.h"
#include "os/work_memory.h"
#include "stitch_model.h"
#include "tuning_setup.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qvs {

namespace {

// Whether a sensor's rendering failed for lack of memory (its own code, or what it threw).
bool ran_out_of_memory(tuning_code rendered, const std::exception_ptr& thrown) {
    if (rendered == tuning_code::stitch_out_of_memory) return true;
    if (!thrown) return false;
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem;
    } catch (...) {
    }
    return false;
}

// A debug picture that cannot be written is skipped silently.
void write_debug_picture(const std::string& path, const cv::Mat& picture) {
    try {
        cv::imwrite(qvs::os::to_native_path(path), picture);
    } catch (const cv::Exception&) {
    }
}

// KAZE's nonlinear scale space: 16 levels of about eight full-size float pictures each.
std::size_t kaze_work_bytes(std::size_t pixels) { return pixels * sizeof(float) * 160; }

// Helper threads joined whenever their scope is left, an exception included. A thread that
// cannot be had is no error: the caller does that share of the work itself.
class helper_threads {
public:
    helper_threads() = default;
    helper_threads(const helper_threads&) = delete;
    helper_threads& operator=(const helper_threads&) = delete;
    ~helper_threads() {
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    // Starts up to `count` threads running `work`.
    template <typename Work>
    void start(int count, const Work& work) {
        threads_.reserve(size_t(std::max(count, 0)));
        for (int k = 0; k < count; ++k) {
            try {
                threads_.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    bool any() const { return !threads_.empty(); }

private:
    std::vector<std::thread> threads_;
};

// Which strips have their features, shared by the thread that finds them and the one that
// matches the overlaps. A stop ends every wait, found or not.
class features_found {
public:
    void mark(int sensor) {
        std::lock_guard<std::mutex> hold(lock_);
        found_[sensor] = true;
        changed_.notify_all();
    }
    // True once both strips have their features; false when stopped before.
    bool wait_for(uint32_t a, uint32_t b) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return stopped_ || (found_[a] && found_[b]); });
        return found_[a] && found_[b];
    }
    void stop() {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool found_[QVS_AUTOFT_MAX_CAMERAS] = {};
    bool stopped_ = false;
};

// The matching thread: told to stop waiting and joined whenever its scope is left, so that an
// exception on the detecting side never leaves it waiting for features that will not come.
class matching_thread {
public:
    explicit matching_thread(features_found& features) : features_(features) {}
    matching_thread(const matching_thread&) = delete;
    matching_thread& operator=(const matching_thread&) = delete;
    ~matching_thread() {
        features_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // False when no thread could be had.
    template <typename Work>
    bool start(Work&& work) {
        try {
            thread_ = std::thread(std::forward<Work>(work));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    features_found& features_;
    std::thread thread_;
};

// This thread's random generator set to `owner`'s state for as long as it lives, and its state
// handed back to `owner` after: the matches are drawn in the colours the calling thread's
// generator would have given them.
class borrowed_generator {
public:
    explicit borrowed_generator(cv::RNG& owner) : owner_(owner) { cv::theRNG() = owner_; }
    borrowed_generator(const borrowed_generator&) = delete;
    borrowed_generator& operator=(const borrowed_generator&) = delete;
    ~borrowed_generator() { owner_ = cv::theRNG(); }

private:
    cv::RNG& owner_;
};

// One call's chained tuning: every sensor rendered and its features found, each overlap of
// neighbours in the chain matched, and the offsets chained into each sensor's correction.
class chained_tuning {
public:
    // Reads each sensor's axis from the first tables, which must be in the buffers by now.
    explicit chained_tuning(const tuning_setup& setup);

    // Renders every sensor and finds the first one's features, writing out the first tables
    // beside it; tells the messages in the order of those steps. The first sensor in order that
    // failed decides the outcome.
    [[nodiscard]] tuning_code render_sensors();
    // Finds the other strips' features and matches each overlap as soon as both its strips have
    // them; tells the overlaps' messages in their order.
    void match_overlaps();
    // The chained offsets as every sensor's correction in the output record.
    void chain_corrections(znQVS_AUTO_FT_OUTPUT& output) const;

private:
    void render(int sensor);
    void dump_first_tables();
    void find_first_features();
    void cut_strip(int sensor);
    void match_pairs(features_found& features);

    const tuning_setup& setup_;
    const int n_;
    // Each sensor's axis, for turning the vertical offsets of its overlaps into tilts.
    double axes_[QVS_AUTOFT_MAX_CAMERAS][3] = {};
    bool axis_known_[QVS_AUTOFT_MAX_CAMERAS] = {};

    cam_strip strips_[QVS_AUTOFT_MAX_CAMERAS];
    tuning_code rendered_[QVS_AUTOFT_MAX_CAMERAS] = {};
    std::string messages_[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr thrown_[QVS_AUTOFT_MAX_CAMERAS];
    std::string dump_messages_;
    std::exception_ptr dump_thrown_;
    bool dump_lacked_memory_ = false;

    // The strip of the canvas that KAZE looks at (the whole picture when nothing is covered).
    strip_rect rects_[QVS_AUTOFT_MAX_CAMERAS];
    cv::Ptr<cv::KAZE> kaze_ = cv::KAZE::create(false, false, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
    std::vector<cv::KeyPoint> keypoints_[QVS_AUTOFT_MAX_CAMERAS];
    cv::Mat descriptors_[QVS_AUTOFT_MAX_CAMERAS];
    // The first sensor's features are found while the others still render; what that finds or
    // throws only counts once every sensor rendered, as it came after them before.
    bool first_detected_ = false;
    std::exception_ptr first_detect_thrown_;

    // Per position p: the mean offset of the overlap of positions p - 1 and p (entry 0 stays 0).
    double dx_[QVS_AUTOFT_MAX_CAMERAS] = {}, dy_[QVS_AUTOFT_MAX_CAMERAS] = {};
    std::string pair_messages_[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr pair_thrown_[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr pictures_thrown_;
    bool debug_folder_ = false;
    // The matches are drawn in random colours from the calling thread's generator: the matching
    // thread takes its state over and hands it back, so the pictures come out as drawn here.
    cv::RNG drawing_colours_;
};

chained_tuning::chained_tuning(const tuning_setup& setup) : setup_(setup), n_(setup.n) {
    const znQVS_STITCH_CONFIG& sc = setup_.config.stQvsStitchConfig;
    for (int i = 0; i < n_; ++i)
        axis_known_[i] =
            picture_centre_direction(reinterpret_cast<const uint64_t*>(uintptr_t(setup_.addresses[i])), setup_.accuracy,
                                     sc.stSrcSize.u32Width, sc.stSrcSize.u32Height, axes_[i]);
}

void chained_tuning::render(int i) {
    stitch_message_capture capture(messages_[i]);
    try {
        const std::string path =
            std::string(setup_.config.pcImagePrefix ? setup_.config.pcImagePrefix : "") + std::to_string(i);
        rendered_[i] = stitch_offline(setup_.model, int(setup_.config.enImageFormat) + 1, setup_.accuracy,
                                      qvs::os::to_native_path(path).c_str(), &setup_.addresses[i], &strips_[i]);
    } catch (...) {
        thrown_[i] = std::current_exception();
    }
}

void chained_tuning::dump_first_tables() {
    try {
        if (dump_tables(os::debug_file("Ori_lut_%d.bin").c_str(), n_, setup_.addresses, dump_messages_))
            dump_lacked_memory_ = true;
    } catch (...) {
        dump_thrown_ = std::current_exception();
    }
}

void chained_tuning::cut_strip(int i) {
    cam_strip& s = strips_[i];
    rects_[i] = strip_rect{s.x, s.y, s.w, s.h};
    if (s.w == 0 || s.h == 0) return;
    const cv::Mat canvas =
        s.picture(cv::Rect(stitch_border, stitch_border, int(setup_.canvas_w), int(setup_.canvas_h)));
    s.picture = canvas(cv::Rect(s.x, s.y, s.w, s.h));
}

void chained_tuning::find_first_features() {
    if (thrown_[0] || failed(rendered_[0])) return;
    try {
        cut_strip(0);
        os::prefer_large_pages(kaze_work_bytes(strips_[0].picture.total()));
        kaze_->detectAndCompute(strips_[0].picture, cv::noArray(), keypoints_[0], descriptors_[0]);
        first_detected_ = true;
    } catch (...) {
        first_detect_thrown_ = std::current_exception();
    }
}

tuning_code chained_tuning::render_sensors() {
    // The first tables are written out and the other sensors rendered on a helper thread while
    // this one renders the first sensor and finds its features: each sensor has its own picture,
    // planes and output strip and only reads its table. One helper is enough to be done before
    // the first sensor's features are found; more only ran into each other for memory. Messages
    // are held back and told in order afterwards (the tables' first, then sensor by sensor), and
    // the first sensor (in order) that failed decides the outcome, as when done one after the other.
    bool helper_ran = false;
    {
        constexpr int max_workers = 1;
        std::atomic<int> next_task{0};  // 0: the first tables; k: sensor k (sensor 0 stays here)
        auto take_tasks = [&] {
            for (int task = next_task++; task < n_; task = next_task++) {
                if (task == 0)
                    dump_first_tables();
                else
                    render(task);
            }
        };
        helper_threads helpers;
        helpers.start(std::min(max_workers, n_), take_tasks);
        helper_ran = helpers.any();
        if (n_ > 0) {
            render(0);
            find_first_features();
        }
        take_tasks();
    }
    // Beside the first sensor's feature detection the tables' files and the other sensors' rendering
    // only share its memory: where memory is short (a capped address space) they can fail where one
    // after the other they would not. What failed for lack of memory is done again, now on its own.
    if (helper_ran) {
        if (dump_lacked_memory_) {
            dump_messages_.clear();
            dump_lacked_memory_ = false;
            dump_first_tables();
        }
        for (int i = 0; i < n_; ++i) {
            if (!ran_out_of_memory(rendered_[i], thrown_[i])) continue;
            messages_[i].clear();
            thrown_[i] = nullptr;
            rendered_[i] = tuning_code::ok;
            strips_[i] = cam_strip{};
            render(i);
        }
    }
    if (!dump_messages_.empty()) std::cout << dump_messages_ << std::flush;
    if (dump_thrown_) std::rethrow_exception(dump_thrown_);
    for (int i = 0; i < n_; ++i) {
        if (!messages_[i].empty()) {
            std::fputs(messages_[i].c_str(), stdout);
            std::fflush(stdout);
        }
        if (thrown_[i]) std::rethrow_exception(thrown_[i]);
        if (failed(rendered_[i])) {
            std::cout << "QVS Stitch Error, Error code:" << exported_code(rendered_[i]) << std::endl;
            return rendered_[i];
        }
    }
    if (first_detect_thrown_) std::rethrow_exception(first_detect_thrown_);
    return tuning_code::ok;
}

void chained_tuning::match_pairs(features_found& features) {
    borrowed_generator colours(drawing_colours_);
    try {
        for (int i = 0; i < n_; ++i) {
            const cam_strip& s = strips_[i];
            if (s.w == 0 || s.h == 0) continue;
            if (debug_folder_)
                write_debug_picture(os::debug_file("transform_" + std::to_string(i) + ".jpg"), s.picture);
        }
    } catch (...) {
        pictures_thrown_ = std::current_exception();
        return;
    }
    const znQVS_AUTO_FT_CONFIG& config = setup_.config;
    for (int j = 0; j + 1 < n_; ++j) {
        const uint32_t a = config.stCamStatus[j].u32CamOrder, b = config.stCamStatus[j + 1].u32CamOrder;
        if (!features.wait_for(a, b)) return;
        stitch_message_capture capture(pair_messages_[j]);
        try {
            std::vector<cv::DMatch> kept;
            if (match_overlap(rects_[a], descriptors_[a], keypoints_[a], rects_[b], descriptors_[b], keypoints_[b],
                              kept, setup_.tolerance, &dx_[j + 1], &dy_[j + 1]) == -1)
                pair_messages_[j] += "Too few feature point matches in overlap Num:" + std::to_string(j) + "\n";
            if (debug_folder_) {
                try {
                    cv::Mat drawn;
                    cv::drawMatches(strips_[a].picture, keypoints_[a], strips_[b].picture, keypoints_[b], kept, drawn);
                    write_debug_picture(
                        os::debug_file("match_image_" + std::to_string(a) + "_" + std::to_string(b) + ".jpg"), drawn);
                } catch (const cv::Exception&) {
                }
            }
        } catch (...) {
            pair_thrown_[j] = std::current_exception();
            return;
        }
    }
}

void chained_tuning::match_overlaps() {
    // Debug pictures are only worth drawing when their folder exists.
    debug_folder_ = os::debug_folder_exists();
    std::size_t largest = 0;
    for (int i = 0; i < n_; ++i) {
        if (i > 0 || !first_detected_) cut_strip(i);
        largest = std::max(largest, strips_[i].picture.total());
    }

    // The overlaps are matched (and the debug pictures written) on a thread of their own while
    // the features of the later strips are still being found: an overlap is matched as soon as
    // both its strips have their features. Its messages are held and told in overlap order.
    features_found features;
    if (first_detected_) features.mark(0);
    drawing_colours_ = cv::theRNG();
    {
        matching_thread matcher(features);
        // Without a thread the overlaps are matched here once every strip has its features.
        const bool matching_beside = matcher.start([&] { match_pairs(features); });
        if (n_ > 1) os::prefer_large_pages(kaze_work_bytes(largest));
        for (int i = first_detected_ ? 1 : 0; i < n_; ++i) {
            kaze_->detectAndCompute(strips_[i].picture, cv::noArray(), keypoints_[i], descriptors_[i]);
            features.mark(i);
        }
        if (!matching_beside) match_pairs(features);
    }
    cv::theRNG() = drawing_colours_;
    if (pictures_thrown_) std::rethrow_exception(pictures_thrown_);
    for (int j = 0; j + 1 < n_; ++j) {
        if (!pair_messages_[j].empty()) std::cout << pair_messages_[j] << std::flush;
        if (pair_thrown_[j]) std::rethrow_exception(pair_thrown_[j]);
    }
}

void chained_tuning::chain_corrections(znQVS_AUTO_FT_OUTPUT& output) const {
    const znQVS_AUTO_FT_CONFIG& config = setup_.config;
    const znQVS_STITCH_CONFIG& sc = config.stQvsStitchConfig;
    output.stAdjust[config.stCamStatus[0].u32CamOrder] = znQVS_ROTATION{0, 0, 0};
    double acc_x = 0, acc_y = 0;
    for (int p = 1; p < n_; ++p) {
        const uint32_t a = config.stCamStatus[p - 1].u32CamOrder, b = config.stCamStatus[p].u32CamOrder;
        const double tilt_gain = axis_known_[a] && axis_known_[b] ? overlap_tilt_gain(axes_[a], axes_[b]) : 1.0;
        acc_x = acc_x - dx_[p];
        acc_y = acc_y + dy_[p] * tilt_gain;
        int32_t yaw = 0, pitch = 0;
        offsets_to_angles(acc_x, acc_y, sc.stFOV.u32FOVX, sc.stFOV.u32FOVY, setup_.canvas_w, setup_.canvas_h,
                          config.stCamStatus[p].enRotate, yaw, pitch);
        output.stAdjust[config.stCamStatus[p].u32CamOrder] = znQVS_ROTATION{yaw, pitch, 0};
    }
}

tuning_code auto_fine_tuning(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output) {
    tuning_setup setup;
    if (const tuning_code r = prepare_tuning(in, output, setup); failed(r)) return r;
    const znQVS_LUT_INPUT& tables = setup.config.stLutInput;
    if (const tuning_code r = generate_tables(tables, setup.addresses, table_stage::original); failed(r)) return r;

    chained_tuning tuning(setup);
    if (const tuning_code r = tuning.render_sensors(); failed(r)) return r;
    tuning.match_overlaps();
    tuning.chain_corrections(*output);

    if (const tuning_code r =
            generate_tables(tables, setup.n, output->stAdjust, setup.addresses, table_stage::fine_tuning);
        failed(r))
        return r;
    std::string dump_messages;
    dump_tables(os::debug_file("AutoFT_lut_%d.bin").c_str(), setup.n, setup.addresses, dump_messages);
    if (!dump_messages.empty()) std::cout << dump_messages << std::flush;
    return tuning_code::ok;
}

}  // namespace

}  // namespace qvs

int ZN_QVS_AutoFineTuning(znQVS_AUTO_FT_CONFIG* pstAutoFTConfig, znQVS_AUTO_FT_OUTPUT* pstOutput) {
    return qvs::exported_code(qvs::run_guarded([&] { return qvs::auto_fine_tuning(pstAutoFTConfig, pstOutput); }));
}

int ZN_QVS_AutoFineTuningVersion(char* pcVersion) {
    if (!pcVersion) return qvs::exported_code(qvs::tuning_code::missing_record);
    static const char version[] = "V1.1.3";
    std::memcpy(pcVersion, version, sizeof(version));
    return qvs::exported_code(qvs::tuning_code::ok);
}
