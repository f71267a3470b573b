// The table library's calibration input: the caller's 10240-byte text buffer,
// read as the system's calibration text or as a project text (first byte).
#include "fuzz_target.h"

#include "mesh_cal.h"
#include "qvs_lut.h"

#include <cstring>
#include <memory>

std::vector<std::string> fuzz_seeds() {
    return {
        "TWidth:3840 Height:2160 Lens:1 Hfov:190\nC_0:1920 C_1:1080 C_2:1 rho_0:1000 L:0\n",
        "Pp w8000 h4000 f2 v360\ni w4000 h3000 f2 v190 y0 p0 r0\ni w4000 h3000 f2 v=0 y90 a=0\n",
        "Pi w2147483648 h-1 f2 v90\n",
        "THfov:1e39 Width:-5\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    if (size == 0) return 0;
    static std::vector<char> buffer(QVS_LUT_TEXT_BYTES);
    std::memset(buffer.data(), 0, buffer.size());
    std::memcpy(buffer.data(), data + 1, std::min<std::size_t>(size - 1, buffer.size()));
    std::unique_ptr<qvs::lut::mesh_cal> model;
    const bool tarvel = data[0] == 'T' || (data[0] != 'P' && (data[0] & 1));
    // Any result is a fair answer to arbitrary text; a partly loaded model is probed all the same.
    static_cast<void>(qvs::lut::create_mesh_cal(model, tarvel, 1.0f, reinterpret_cast<std::uint64_t>(buffer.data())));
    if (!model) return 0;
    for (std::size_t id = 0; id <= std::min<std::size_t>(model->size(), 8); ++id) {
        model->cam_width(id);
        model->cam_height(id);
    }
    return 0;
}
