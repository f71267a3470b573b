// The fine-tuning driver and the library's two exports.
#include "auto_fine_tuning.h"
#include "os/paths.h"
#include "os/work_memory.h"
#include "stitch_model.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qvs {

namespace {
constexpr size_t table_bytes = 4194304;

// A table that cannot be written is reported in messages; true when that was for lack of memory.
bool dump_table(const char* format, int index, uint64_t address, std::string& messages) {
    char name[64];
    std::snprintf(name, sizeof(name), format, index);
    errno = 0;
    std::FILE* f = std::fopen(qvs::os::to_native_path(name).c_str(), "wb");
    if (!f) {
        const bool no_memory = errno == ENOMEM;
        messages += std::string("can't open ") + name + "\n";
        return no_memory;
    }
    std::fwrite(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 1, table_bytes, f);
    std::fclose(f);
    return false;
}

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
}  // namespace

namespace {
tuning_code auto_fine_tuning(const znQVS_AUTO_FT_CONFIG* in, znQVS_AUTO_FT_OUTPUT* output) {
    if (!in || !output) {
        std::cout << "Input config ERROR! \n" << std::flush;
        return tuning_code::missing_record;
    }
    const znQVS_AUTO_FT_CONFIG config = *in;  // private copy; the caller's record is never changed
    if (const tuning_code checked = check_auto_ft_config(config); failed(checked)) {
        std::cout << "Auto Fine Funing input check Error!" << std::endl;
        return checked;
    }
    const znQVS_STITCH_CONFIG& sc = config.stQvsStitchConfig;
    const int n = int(sc.u32Camera);
    const uint32_t canvas_w = uint32_t(double(sc.stDstSize.u32Width) * config.dScaleRatio);
    const uint32_t canvas_h = uint32_t(double(sc.stDstSize.u32Height) * config.dScaleRatio);
    const int32_t centre_x = trunc_to_int(double(sc.stCenter.s32X) * config.dScaleRatio);
    const int32_t centre_y = trunc_to_int(double(sc.stCenter.s32Y) * config.dScaleRatio);
    const double tolerance = double(config.u32MaxMatchOffset) * config.dScaleRatio;
    uint64_t addresses[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int i = 0; i < n; ++i) addresses[i] = output->u64LutOutputVirAddr[i];

    tuning_code r = from_table_code(ZN_QVS_LutGenerate(config.stLutInput, addresses));
    if (failed(r)) {
        std::cout << "Originanl Lut Generate Error, Error code:" << exported_code(r) << std::endl;
        return r;
    }
    // Each sensor's axis, for turning the vertical offsets of its overlaps into tilts.
    double axes[QVS_AUTOFT_MAX_CAMERAS][3] = {};
    bool axis_known[QVS_AUTOFT_MAX_CAMERAS] = {};
    for (int i = 0; i < n; ++i)
        axis_known[i] = picture_centre_direction(reinterpret_cast<const uint64_t*>(uintptr_t(addresses[i])),
                                                 stored_value(config.stLutInput.enLutAccuracy), sc.stSrcSize.u32Width,
                                                 sc.stSrcSize.u32Height, axes[i]);

    // The first tables are written out and the other sensors rendered on a helper thread while
    // this one renders the first sensor and finds its features: each sensor has its own picture,
    // planes and output strip and only reads its table. One helper is enough to be done before
    // the first sensor's features are found; more only ran into each other for memory. Messages are held back and told
    // in order afterwards (the tables' first, then sensor by sensor), and the first sensor (in order) that failed
    // decides the outcome, as when done one after the other.
    cam_strip strips[QVS_AUTOFT_MAX_CAMERAS];
    tuning_code rendered[QVS_AUTOFT_MAX_CAMERAS] = {};
    std::string messages[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr thrown[QVS_AUTOFT_MAX_CAMERAS];
    std::string dump_messages;
    std::exception_ptr dump_thrown;
    bool dump_lacked_memory = false;
    auto render = [&](int i) {
        stitch_message_capture capture(messages[i]);
        try {
            stitch_model_config mc = one_sensor_model(sc, canvas_w, canvas_h, centre_x, centre_y,
                                                      stored_value(config.stLutInput.enLutAccuracy));
            mc.unused[4] = uint32_t(addresses[i] & 0xFFFFFFFFu);
            mc.unused[5] = uint32_t(addresses[i] >> 32);
            const std::string path = std::string(config.pcImagePrefix ? config.pcImagePrefix : "") + std::to_string(i);
            rendered[i] =
                stitch_offline(mc, int(config.enImageFormat) + 1, stored_value(config.stLutInput.enLutAccuracy),
                               qvs::os::to_native_path(path).c_str(), &addresses[i], &strips[i]);
        } catch (...) {
            thrown[i] = std::current_exception();
        }
    };
    auto dump_first_tables = [&] {
        try {
            for (int i = 0; i < n; ++i)
                if (dump_table(".\\tmp\\Ori_lut_%d.bin", i, addresses[i], dump_messages)) dump_lacked_memory = true;
        } catch (...) {
            dump_thrown = std::current_exception();
        }
    };
    // The strip of the canvas that KAZE looks at (the whole picture when nothing is covered).
    strip_rect rects[QVS_AUTOFT_MAX_CAMERAS];
    auto cut_strip = [&](int i) {
        cam_strip& s = strips[i];
        rects[i] = strip_rect{s.x, s.y, s.w, s.h};
        if (s.w == 0 || s.h == 0) return;
        const cv::Mat canvas = s.picture(cv::Rect(stitch_border, stitch_border, int(canvas_w), int(canvas_h)));
        s.picture = canvas(cv::Rect(s.x, s.y, s.w, s.h));
    };
    // KAZE's nonlinear scale space: 16 levels of about eight full-size float pictures each.
    auto prefer_large_pages_for = [](const cv::Mat& picture) {
        os::prefer_large_pages(picture.total() * sizeof(float) * 160);
    };
    cv::Ptr<cv::KAZE> kaze = cv::KAZE::create(false, false, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
    std::vector<cv::KeyPoint> keypoints[QVS_AUTOFT_MAX_CAMERAS];
    cv::Mat descriptors[QVS_AUTOFT_MAX_CAMERAS];
    // The first sensor's features are found while the others still render; what that finds or
    // throws only counts once every sensor rendered, as it came after them before.
    bool first_detected = false;
    std::exception_ptr first_detect_thrown;
    bool helper_ran = false;
    {
        constexpr int max_workers = 1;
        std::atomic<int> next_task{0};  // 0: the first tables; k: sensor k (sensor 0 stays here)
        auto take_tasks = [&] {
            for (int task = next_task++; task < n; task = next_task++) {
                if (task == 0)
                    dump_first_tables();
                else
                    render(task);
            }
        };
        std::vector<std::thread> workers;
        struct joiner {
            std::vector<std::thread>& threads;
            ~joiner() {
                for (std::thread& t : threads)
                    if (t.joinable()) t.join();
            }
        } join_workers{workers};
        workers.reserve(size_t(max_workers));
        for (int k = 0; k < std::min(max_workers, n); ++k) {
            try {
                workers.emplace_back(take_tasks);
            } catch (const std::system_error&) {
                break;  // no thread to be had: this one does the rest
            }
        }
        helper_ran = !workers.empty();
        if (n > 0) {
            render(0);
            if (!thrown[0] && !failed(rendered[0])) {
                try {
                    cut_strip(0);
                    prefer_large_pages_for(strips[0].picture);
                    kaze->detectAndCompute(strips[0].picture, cv::noArray(), keypoints[0], descriptors[0]);
                    first_detected = true;
                } catch (...) {
                    first_detect_thrown = std::current_exception();
                }
            }
        }
        take_tasks();
    }
    // Beside the first sensor's feature detection the tables' files and the other sensors' rendering
    // only share its memory: where memory is short (a capped address space) they can fail where one
    // after the other they would not. What failed for lack of memory is done again, now on its own.
    if (helper_ran) {
        if (dump_lacked_memory) {
            dump_messages.clear();
            dump_lacked_memory = false;
            dump_first_tables();
        }
        for (int i = 0; i < n; ++i) {
            if (!ran_out_of_memory(rendered[i], thrown[i])) continue;
            messages[i].clear();
            thrown[i] = nullptr;
            rendered[i] = tuning_code::ok;
            strips[i] = cam_strip{};
            render(i);
        }
    }
    if (!dump_messages.empty()) std::cout << dump_messages << std::flush;
    if (dump_thrown) std::rethrow_exception(dump_thrown);
    for (int i = 0; i < n; ++i) {
        if (!messages[i].empty()) {
            std::fputs(messages[i].c_str(), stdout);
            std::fflush(stdout);
        }
        if (thrown[i]) std::rethrow_exception(thrown[i]);
        r = rendered[i];
        if (failed(r)) {
            std::cout << "QVS Stitch Error, Error code:" << exported_code(r) << std::endl;
            return r;
        }
    }
    if (first_detect_thrown) std::rethrow_exception(first_detect_thrown);

    // Debug pictures are only worth drawing when their folder exists.
    std::error_code ec;
    const bool debug_folder = std::filesystem::is_directory("tmp", ec);
    std::size_t largest = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 || !first_detected) cut_strip(i);
        largest = std::max(largest, strips[i].picture.total());
    }

    // The overlaps are matched (and the debug pictures written) on a thread of their own while
    // the features of the later strips are still being found: an overlap is matched as soon as
    // both its strips have their features. Its messages are held and told in overlap order.
    double dx[QVS_AUTOFT_MAX_CAMERAS] = {}, dy[QVS_AUTOFT_MAX_CAMERAS] = {};
    const double tol = tolerance;
    std::mutex detected_lock;
    std::condition_variable detected_changed;
    bool detected[QVS_AUTOFT_MAX_CAMERAS] = {};
    bool detection_stopped = false;
    detected[0] = first_detected;
    std::string pair_messages[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr pair_thrown[QVS_AUTOFT_MAX_CAMERAS];
    std::exception_ptr pictures_thrown;
    // The matches are drawn in random colours from the calling thread's generator: the matching
    // thread takes its state over and hands it back, so the pictures come out as drawn here.
    cv::RNG drawing_colours = cv::theRNG();
    auto match_pairs = [&] {
        cv::theRNG() = drawing_colours;
        struct hand_back {
            cv::RNG& to;
            ~hand_back() { to = cv::theRNG(); }
        } colours_back{drawing_colours};
        try {
            for (int i = 0; i < n; ++i) {
                const cam_strip& s = strips[i];
                if (s.w == 0 || s.h == 0) continue;
                if (debug_folder) write_debug_picture(".\\tmp\\transform_" + std::to_string(i) + ".jpg", s.picture);
            }
        } catch (...) {
            pictures_thrown = std::current_exception();
            return;
        }
        for (int j = 0; j + 1 < n; ++j) {
            const uint32_t a = config.stCamStatus[j].u32CamOrder, b = config.stCamStatus[j + 1].u32CamOrder;
            {
                std::unique_lock<std::mutex> hold(detected_lock);
                detected_changed.wait(hold, [&] { return detection_stopped || (detected[a] && detected[b]); });
                if (!(detected[a] && detected[b])) return;
            }
            stitch_message_capture capture(pair_messages[j]);
            try {
                std::vector<cv::DMatch> kept;
                if (match_overlap(rects[a], descriptors[a], keypoints[a], rects[b], descriptors[b], keypoints[b], kept,
                                  tol, &dx[j + 1], &dy[j + 1]) == -1)
                    pair_messages[j] += "Too few feature point matches in overlap Num:" + std::to_string(j) + "\n";
                if (debug_folder) {
                    try {
                        cv::Mat drawn;
                        cv::drawMatches(strips[a].picture, keypoints[a], strips[b].picture, keypoints[b], kept, drawn);
                        write_debug_picture(
                            ".\\tmp\\match_image_" + std::to_string(a) + "_" + std::to_string(b) + ".jpg", drawn);
                    } catch (const cv::Exception&) {
                    }
                }
            } catch (...) {
                pair_thrown[j] = std::current_exception();
                return;
            }
        }
    };
    auto stop_detection = [&] {
        std::lock_guard<std::mutex> hold(detected_lock);
        detection_stopped = true;
        detected_changed.notify_all();
    };
    {
        std::thread matcher;
        try {
            matcher = std::thread(match_pairs);
        } catch (const std::system_error&) {
            // no thread to be had: the overlaps are matched here once every strip has its features
        }
        struct stop_and_join {
            std::thread& thread;
            std::function<void()> stop;
            ~stop_and_join() {
                stop();
                if (thread.joinable()) thread.join();
            }
        } finish{matcher, stop_detection};
        if (n > 1) os::prefer_large_pages(largest * sizeof(float) * 160);
        for (int i = first_detected ? 1 : 0; i < n; ++i) {
            kaze->detectAndCompute(strips[i].picture, cv::noArray(), keypoints[i], descriptors[i]);
            std::lock_guard<std::mutex> hold(detected_lock);
            detected[i] = true;
            detected_changed.notify_all();
        }
        if (!matcher.joinable()) match_pairs();
    }
    cv::theRNG() = drawing_colours;
    if (pictures_thrown) std::rethrow_exception(pictures_thrown);
    for (int j = 0; j + 1 < n; ++j) {
        if (!pair_messages[j].empty()) std::cout << pair_messages[j] << std::flush;
        if (pair_thrown[j]) std::rethrow_exception(pair_thrown[j]);
    }

    output->stAdjust[config.stCamStatus[0].u32CamOrder] = znQVS_ROTATION{0, 0, 0};
    double acc_x = 0, acc_y = 0;
    for (int p = 1; p < n; ++p) {
        const uint32_t a = config.stCamStatus[p - 1].u32CamOrder, b = config.stCamStatus[p].u32CamOrder;
        const double tilt_gain = axis_known[a] && axis_known[b] ? overlap_tilt_gain(axes[a], axes[b]) : 1.0;
        acc_x = acc_x - dx[p];
        acc_y = acc_y + dy[p] * tilt_gain;
        int32_t yaw = 0, pitch = 0;
        offsets_to_angles(acc_x, acc_y, sc.stFOV.u32FOVX, sc.stFOV.u32FOVY, canvas_w, canvas_h,
                          config.stCamStatus[p].enRotate, yaw, pitch);
        output->stAdjust[config.stCamStatus[p].u32CamOrder] = znQVS_ROTATION{yaw, pitch, 0};
    }

    znQVS_LUT_INPUT corrected = config.stLutInput;
    std::memset(&corrected.stFineTuningCfg, 0, sizeof(corrected.stFineTuningCfg));
    corrected.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    for (int k = 0; k < n; ++k) {
        znQVS_ADJUST& adj = corrected.stFineTuningCfg.stAdjust[k];
        adj.bAdjustEn = ZN_TRUE;
        adj.s32Yaw = output->stAdjust[k].s32Yaw;
        adj.s32Pitch = output->stAdjust[k].s32Pitch;
        adj.s32Roll = output->stAdjust[k].s32Roll;
    }
    r = from_table_code(ZN_QVS_LutGenerate(corrected, addresses));
    if (failed(r)) {
        std::cout << "Fine Tuning Lut Generate Error, Error code:" << exported_code(r) << std::endl;
        return r;
    }
    std::string last_dump_messages;
    for (int i = 0; i < n; ++i) dump_table(".\\tmp\\AutoFT_lut_%d.bin", i, addresses[i], last_dump_messages);
    if (!last_dump_messages.empty()) std::cout << last_dump_messages << std::flush;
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
