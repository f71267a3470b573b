#include "arrow_bitmaps.h"

#include <array>
#include <cstdint>

#include "resource_ids.h"

namespace res {

namespace {

constexpr int kSide = 16;
using picture = std::array<const char*, kSide>;  // '#' ink, '.' transparent

// Pointing right: a step of yaw, and of the centre along x.
constexpr picture kRight = {
    "................", "................", "................", "................",
    ".........#......", ".........##.....", ".........###....", "..###########...",
    "..############..", "..###########...", ".........###....", ".........##.....",
    ".........#......", "................", "................", "................",
};
// A bar with an arrow leaving it: a shift of the panorama centre.
constexpr picture kShiftRight = {
    "................", "................", "................", "................",
    ".#.......#......", ".#.......##.....", ".#.......###....", ".#.##########...",
    ".#.###########..", ".#.##########...", ".#.......###....", ".#.......##.....",
    ".#.......#......", "................", "................", "................",
};
// Two heads pointing apart: a wider field of view.
constexpr picture kWider = {
    "................", "................", "................", "................",
    "................", "...#........#...", "..##........##..", ".##############.",
    ".##############.", "..##........##..", "...#........#...", "................",
    "................", "................", "................", "................",
};
// Two heads pointing together: a narrower field of view.
constexpr picture kNarrower = {
    "................", "................", "................", "................",
    "................", ".....#....#.....", ".....##..##.....", "#######..#######",
    "#######..#######", ".....##..##.....", ".....#....#.....", "................",
    "................", "................", "................", "................",
};
// A turn clockwise: a step of roll.
constexpr picture kClockwise = {
    "................", "................", ".....######.....", "....#......#.#..",
    "...#........##..", "..#.......####..", "..#.............", "..#.............",
    "..#.............", "..#..........#..", "...#........#...", "....#......#....",
    ".....######.....", "................", "................", "................",
};

constexpr std::uint32_t kInk = 0xFF1F3F7Fu;  // dark blue, opaque
constexpr std::uint32_t kClear = 0x00000000u;

// Ink where the picture has '#'. `turn` lays a horizontal arrow on its side (pointing down);
// `mirror` flips left to right, `flip` top to bottom.
struct pose {
    bool turn = false, mirror = false, flip = false;
};

qvs::ui::bitmap draw(const picture& p, pose o) {
    qvs::ui::bitmap b;
    b.width = kSide;
    b.height = kSide;
    b.pixels.resize(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int px = o.mirror ? kSide - 1 - x : x, py = o.flip ? kSide - 1 - y : y;
            const int sx = o.turn ? py : px, sy = o.turn ? px : py;
            const bool ink = p[static_cast<std::size_t>(sy)][sx] == '#';
            b.pixels[static_cast<std::size_t>(y * kSide + x)] = ink ? kInk : kClear;
        }
    return b;
}

}  // namespace

qvs::ui::bitmap load_arrow_bitmap(int id) {
    const pose as_drawn{}, mirrored{false, true, false}, down{true, false, false}, up{true, false, true};
    switch (id) {
        case idb_fovx_plus: return draw(kWider, as_drawn);
        case idb_fovx_minus: return draw(kNarrower, as_drawn);
        case idb_fovy_plus: return draw(kWider, down);
        case idb_fovy_minus: return draw(kNarrower, down);
        case idb_roll_plus: return draw(kClockwise, as_drawn);
        case idb_roll_minus: return draw(kClockwise, mirrored);
        case idb_yaw_plus: return draw(kRight, as_drawn);
        case idb_yaw_minus: return draw(kRight, mirrored);
        case idb_pitch_plus: return draw(kRight, up);
        case idb_pitch_minus: return draw(kRight, down);
        case idb_center_x_plus: return draw(kShiftRight, as_drawn);
        case idb_center_x_minus: return draw(kShiftRight, mirrored);
        // The picture's y grows downward, so a larger centre y moves down.
        case idb_center_y_plus: return draw(kShiftRight, down);
        case idb_center_y_minus: return draw(kShiftRight, up);
        default: return {};
    }
}

}  // namespace res
