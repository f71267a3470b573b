// Entry of the offline stitch model: check, context, picture input, warp, BGR output.
#include "stitch_model.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace qvs {

namespace {
// Deleter for raw input files, so that every early return below closes the files opened so far;
// fclose is not called for a null handle.
struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Suffix added to the input path: 0 is raw 10-bit YUV and 1 and 2 are read through OpenCV; any
// other value falls through to ".png".
const char* extension_of(int image_type) {
    switch (image_type) {
        case 0: return ".yuv";
        case 1: return ".bmp";
        case 2: return ".jpg";
        default: return ".png";
    }
}
}  // namespace

tuning_code stitch_offline(stitch_model_config config, int enImageType, int accuracy, const char* path,
                           const uint64_t* tables, cam_strip* out, const canvas_columns& columns) {
    // The configuration is checked before any allocation, so a rejected one costs nothing and
    // keeps the check's own code.
    if (const tuning_code checked = check_stitch_config(config, enImageType); failed(checked)) {
        stitch_say("Input config ERROR! \n");
        return checked;
    }
    // Every allocation from here on, in the context, the frames, the warp and the BGR output, can
    // throw std::bad_alloc; it is turned into stitch_out_of_memory.
    try {
        projection_params params;
        setup_projection(config, params);
        stitch_context ctx;
        if (const tuning_code init = init_stitch_context(config, params, accuracy, ctx); failed(init)) return init;
        // An empty list asks for the whole canvas, as the warp fills all chroma columns when it
        // finds no columns.
        ctx.columns = columns;
        const int tiles = tile_count(ctx);
        if (tiles > max_tiles) {
            stitch_sayf("Too many tiles %d; maximum is %d.\n", tiles, max_tiles);
            return tuning_code::too_many_tiles;
        }
        const int cameras = ctx.camera_count;
        // The caller's array must hold one non-null table per sensor; a null array or a null entry
        // refuses the whole call.
        for (int i = 0; i < cameras; ++i) {
            // No table to read: refuse rather than crash.
            if (!tables || !tables[i]) return tuning_code::stitch_config_rejected;
            ctx.tables[size_t(i)] = reinterpret_cast<const uint64_t*>(static_cast<uintptr_t>(tables[i]));
        }

        // Every sensor reads the same file: the path, with null taken as empty, plus the suffix,
        // e.g. "in" with type 2 becomes "in.jpg".
        const std::string name = std::string(path ? path : "") + extension_of(enImageType);
        std::vector<file_ptr> raw(static_cast<size_t>(cameras));
        std::vector<cv::Mat> pictures(static_cast<size_t>(cameras));
        // All inputs are opened and all frames allocated before any is converted, so a missing
        // file fails before any conversion work.
        for (int i = 0; i < cameras; ++i) {
            bool opened;
            if (enImageType == 0) {
                raw[size_t(i)].reset(std::fopen(name.c_str(), "rb"));
                opened = raw[size_t(i)] != nullptr;
            } else {
                pictures[size_t(i)] = cv::imread(name, cv::IMREAD_COLOR);
                opened = !pictures[size_t(i)].empty();
            }
            if (!opened) {
                stitch_sayf("Error opening input video %d, exit\n", i);
                return tuning_code::picture_not_read;
            }
            alloc_frame_planes(*ctx.frames[size_t(i)]);
        }
        bool raw_failed = false;
        // Each raw frame is cleared, rewound and read from the start of the same file. Once one
        // raw read fails, the later raw frames are skipped and stay zero-filled.
        for (int i = 0; i < cameras; ++i) {
            frame_planes& frame = *ctx.frames[size_t(i)];
            if (enImageType == 0) {
                if (raw_failed) continue;
                std::fill(frame.Y.begin(), frame.Y.end(), 0);
                std::fill(frame.U.begin(), frame.U.end(), 0);
                std::fill(frame.V.begin(), frame.V.end(), 0);
                std::rewind(raw[size_t(i)].get());
                if (failed(read_yuv_frame(raw[size_t(i)].get(), frame))) raw_failed = true;
            } else if (failed(picture_to_yuv_planes(pictures[size_t(i)], frame))) {
                // A picture smaller than the configured sensor size cannot fill the frame.
                stitch_sayf("Error opening input video %d, exit\n", i);
                return tuning_code::picture_not_read;
            }
            // The decoded picture is dropped once converted, so no more than one BGR picture and
            // its frame stay alive together.
            pictures[size_t(i)].release();
        }
        raw.clear();

        std::vector<plane_set> rendered;
        const tuning_code warp = warp_camera(ctx, rendered);
        if (failed(warp)) {
            stitch_sayf("ERROR Return, Exit Codes= %d  \n", exported_code(warp));
            return warp;
        }
        // The rendered planes no longer need the sensor frames, so these are freed before the BGR
        // conversion.
        for (int i = 0; i < cameras; ++i) {
            frame_planes& frame = *ctx.frames[size_t(i)];
            free_frame_planes(frame);
        }
        const int W = int(config.dst_width), H = int(config.dst_height);
        for (int i = 0; i < cameras; ++i) {
            cam_strip& strip = out[i];
            planes_to_bgr(rendered[size_t(i)], strip.picture, strip);
            free_plane_set(rendered[size_t(i)]);
            // The rectangle is in unpadded canvas pixels and may start in the border; it is cut at
            // 0, e.g. x -10 with w 50 becomes x 0 with w 40. Height is then always the whole
            // canvas. A strip past the right edge, e.g. x 80 with w 40 and W 100, keeps w 20; a
            // strip with no coverage ends with w 0.
            if (strip.x < 0) {
                strip.w += strip.x;
                strip.x = 0;
            }
            if (strip.y < 0) {
                strip.h += strip.y;
                strip.y = 0;
            }
            strip.y = 0;
            strip.h = H;
            if (strip.x + strip.w > W) strip.w = W - strip.x;
            if (strip.w < 0) strip.w = 0;
        }
        return tuning_code::ok;
    } catch (const std::bad_alloc&) {
        return tuning_code::stitch_out_of_memory;
    }
}

}  // namespace qvs
