#pragma once
// Fixtures for the table tests: calibration texts of synthetic rigs in a caller's 10240-byte
// buffer, and an independent reading of the packed table words.

#include "qvs_lut.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace lut_test {

// A 10240-byte buffer holding `text` followed by zero bytes.
inline std::vector<char> text_buffer(const std::string& text) {
    std::vector<char> buffer(QVS_LUT_TEXT_BYTES, '\0');
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size()));
    return buffer;
}

struct pinhole {
    double yaw = 0;   // azimuth of the camera axis about +z, radians
    double f = 1000;  // pixels
    double cx = 1919.5, cy = 1079.5;
    double centre[3] = {0, 0, 0};  // millimetres
    double lin = 1;                // L: 1 pinhole, 0 equidistant fisheye
    double rho0 = 0, rho1 = 0;     // radial polynomial
};

// Pinhole cameras (L = 1, O = A, no distortion) looking along the horizon at their yaw; picture x
// grows with the azimuth and y with height (+z), so face 0 of a camera at yaw 0 maps to
// x = cx + f g[c], y = cy + f g[r].
inline std::string pinhole_text(const std::vector<pinhole>& cams, int width = 3840, int height = 2160,
                                const char* eol = "\r\n") {
    std::ostringstream out;
    out << std::setprecision(17);
    for (std::size_t i = 0; i < cams.size(); ++i)
        out << "Width:" << width << " Height:" << height << " Lens:0 Hfov:125" << eol;
    const double half_pi = std::acos(-1.0) / 2;
    for (const pinhole& c : cams) {
        const double a[3] = {std::cos(c.yaw), std::sin(c.yaw), 0.0};
        const double h_dir[3] = {-std::sin(c.yaw), std::cos(c.yaw), 0.0};
        const double v_dir[3] = {0.0, 0.0, 1.0};
        out << "C_0:" << c.centre[0] << " C_1:" << c.centre[1] << " C_2:" << c.centre[2];
        out << " A_th:" << half_pi << " A_ph:" << c.yaw;
        for (int k = 0; k < 3; ++k) out << " H_" << k << ":" << c.f * h_dir[k] + c.cx * a[k];
        for (int k = 0; k < 3; ++k) out << " V_" << k << ":" << c.f * v_dir[k] + c.cy * a[k];
        out << " O_th:" << half_pi << " O_ph:" << c.yaw << " rho_0:" << c.rho0 << " rho_1:" << c.rho1
            << " rho_2:0 L:" << c.lin << " LAMBDA:" << c.lin * c.lin << eol;
    }
    return out.str();
}

// A table request for a calibration text in buffers owned as a caller owns them: rectangle masks of
// half the picture that the library draws itself, and one zeroed table per sensor.
struct lut_request {
    std::vector<char> text;
    std::vector<uint16_t> mask_buffer;
    znQVS_LUT_MASK mask{};
    znQVS_LUT_INPUT input{};
    std::vector<std::vector<uint64_t>> tables;
    std::array<uint64_t, QVS_LUT_MAX_CAMERAS> outputs{};

    lut_request(const std::string& calibration, int width, int height, std::size_t sensors,
                znQVS_TYPE type = QVS_TYPE_QVSP, float distance = 30.0f,
                znQVS_LUT_ACCURACY accuracy = QVS_LUT_ACCURACY_HIGH)
        : text(text_buffer(calibration)), mask_buffer(static_cast<std::size_t>(width) * height),
          tables(sensors, std::vector<uint64_t>(QVS_LUT_WORDS)) {
        for (auto& d : mask.stMaskDefine)
            d = {QVS_MASK_SHAPE_RECT, 0, 0, static_cast<uint32_t>(width / 2), static_cast<uint32_t>(height / 2)};
        mask.u64MaskVirAddr[0] = reinterpret_cast<uintptr_t>(mask_buffer.data());
        input.enType = type;
        input.u64FileInputVirAddr = reinterpret_cast<uintptr_t>(text.data());
        input.pstMask = &mask;
        input.fStitchDistance = distance;
        input.enLutAccuracy = accuracy;
        for (std::size_t i = 0; i < sensors; ++i) outputs[i] = reinterpret_cast<uintptr_t>(tables[i].data());
    }
    lut_request(const lut_request&) = delete;
    lut_request& operator=(const lut_request&) = delete;

    int run() { return ZN_QVS_LutGenerate(input, outputs.data()); }
};

// Four pinhole cameras a quarter turn apart.
inline std::vector<pinhole> four_sensor_rig() {
    const double q = std::acos(-1.0) / 2;
    return {pinhole{0 * q}, pinhole{1 * q}, pinhole{2 * q}, pinhole{3 * q}};
}

// Reading a word as a consumer of the tables does.
inline double word_x(uint64_t w) { return static_cast<double>(static_cast<int64_t>(w) >> 37) / 8192.0; }
inline double word_y(uint64_t w) { return static_cast<double>(static_cast<int64_t>(w << 27) >> 37) / 8192.0; }
inline uint32_t word_weight(uint64_t w) { return static_cast<uint32_t>(w & 0x3FF); }

// Word of face f (0..5), grid row r, column c in the tiled 1024 x 512 table.
inline uint64_t face_word(const std::vector<uint64_t>& table, int f, int r, int c) {
    const int row = (f / 3) * 256 + r, col = (f % 3) * 256 + c;
    return table[static_cast<std::size_t>(row / 4) * 4096 + static_cast<std::size_t>(col / 8) * 32 +
                 static_cast<std::size_t>(row % 4) * 8 + static_cast<std::size_t>(col % 8)];
}

inline int64_t fixed(double v) {
    v = std::min(std::max(v, -8192.0), 8191.0);
    return static_cast<int64_t>(v * 8192.0 + 0.5);
}

}  // namespace lut_test
