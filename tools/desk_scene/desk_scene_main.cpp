// Writes a synthetic chessboard desk scene: desk_scene FOLDER [fisheye-equidistant|fisheye-equisolid|pinhole]
// [frames per set] [seed] [lens tilt]. The folder receives the pictures, job.txt, truth.cal and corners.csv.
#include "desk_scene.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {
const char* const usage =
    "usage: desk_scene FOLDER [fisheye-equidistant|fisheye-equisolid|pinhole] [frames per set] [seed] [lens tilt]\n"
    "Writes chessboard pictures of a known rig (four 1280 x 960 fisheye sensors, or two 640 x 480 pinhole\n"
    "ones), the job file job.txt for znQVS_Cal, the truth calibration truth.cal and the corner file\n"
    "corners.csv (picture, corner index, x, y) into FOLDER. A lens tilt (degrees, fisheye rigs) turns the\n"
    "lens axis of sensor 1 off its pointing axis.\n";
}

int main(int argc, char** argv) {
    // Help is checked before the argument count, so "-h" alone prints usage to standard output and
    // exits 0. No folder at all prints usage to the error stream and exits with status 2.
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (argc < 2) {
        std::cerr << usage;
        return 2;
    }
    // With no rig kind the equidistant fisheye rig is used; each later positional argument is read
    // only when every earlier one is given.
    const std::string kind = argc > 2 ? argv[2] : "fisheye-equidistant";
    desk_scene::rig_options o;
    // std::atoi and std::atof give 0 for text that is not a number, so a frame count like "ten"
    // silently becomes 0 frames per set.
    if (argc > 3) o.frames_per_set = std::atoi(argv[3]);
    if (argc > 4) o.seed = static_cast<unsigned>(std::atoi(argv[4]));
    if (argc > 5) o.reference_lens_tilt_deg = std::atof(argv[5]);
    desk_scene::scene sc;
    if (kind == "pinhole") {
        sc = desk_scene::two_pinhole_rig(o);
    } else if (kind == "fisheye-equisolid") {
        sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equisolid, o);
    } else if (kind == "fisheye-equidistant") {
        sc = desk_scene::four_fisheye_rig(desk_scene::lens_law::equidistant, o);
    } else {
        std::cerr << "unknown rig: " << kind << "\n";
        return 2;
    }
    // The rig builders may return fewer views than frames_per_set; this only warns, and the scene
    // is still written with the views it has.
    for (const auto& set : sc.sets)
        if (static_cast<int>(set.views.size()) < o.frames_per_set)
            std::cerr << set.name << ": only " << set.views.size() << " views fit\n";
    // Default render options and write_scene's default seed are used, so the same arguments give
    // the same pictures.
    const desk_scene::written_scene w = desk_scene::write_scene(sc, argv[1], desk_scene::render_options());
    std::cout << w.job_path << "\n" << w.truth_path << "\n" << w.corners_path << "\n";
    return 0;
}
