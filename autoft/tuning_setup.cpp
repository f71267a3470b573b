// The set-up, table generation and table files both tuning drivers share.
#include "tuning_setup.h"

#include "os/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace qvs {

// The configuration is copied before it is checked, so the check and every later read use the
// private copy. When the check fails, only `config` has been written and the other fields keep
// their earlier values.
tuning_code prepare_tuning(const znQVS_AUTO_FT_CONFIG* in, const znQVS_AUTO_FT_OUTPUT* output, tuning_setup& setup) {
    if (!in || !output) {
        std::cout << "Input config ERROR! \n" << std::flush;
        return tuning_code::missing_record;
    }
    setup.config = *in;
    if (const tuning_code checked = check_auto_ft_config(setup.config); failed(checked)) {
        std::cout << "Auto Fine Funing input check Error!" << std::endl;
        return checked;
    }
    const znQVS_AUTO_FT_CONFIG& config = setup.config;
    const znQVS_STITCH_CONFIG& sc = config.stQvsStitchConfig;
    setup.n = int(sc.u32Camera);
    setup.accuracy = stored_value(config.stLutInput.enLutAccuracy);
    // Sizes are scaled and truncated by the cast: a width of 3841 at dScaleRatio 0.5 gives 1920.
    setup.canvas_w = uint32_t(double(sc.stDstSize.u32Width) * config.dScaleRatio);
    setup.canvas_h = uint32_t(double(sc.stDstSize.u32Height) * config.dScaleRatio);
    setup.centre_x = trunc_to_int(double(sc.stCenter.s32X) * config.dScaleRatio);
    setup.centre_y = trunc_to_int(double(sc.stCenter.s32Y) * config.dScaleRatio);
    // Left unrounded: u32MaxMatchOffset 15 at 0.5 gives a tolerance of 7.5 canvas pixels.
    setup.tolerance = double(config.u32MaxMatchOffset) * config.dScaleRatio;
    setup.model = one_sensor_model(sc, setup.canvas_w, setup.canvas_h, setup.centre_x, setup.centre_y, setup.accuracy);
    // Entries from n upward are zeroed, so none of the output record's addresses beyond its n
    // sensors is carried on.
    for (int i = 0; i < QVS_AUTOFT_MAX_CAMERAS; ++i)
        setup.addresses[i] = i < setup.n ? output->u64LutOutputVirAddr[i] : 0;
    return tuning_code::ok;
}

tuning_code generate_tables(const znQVS_LUT_INPUT& input, const uint64_t* addresses, table_stage stage) {
    // The library's integer is translated at once. The message prints it back through
    // exported_code, which gives the library's own number for 0 to 5 and -1 for any other.
    const tuning_code r = from_table_code(ZN_QVS_LutGenerate(input, addresses));
    if (failed(r))
        std::cout << (stage == table_stage::original ? "Originanl" : "Fine Tuning")
                  << " Lut Generate Error, Error code:" << exported_code(r) << std::endl;
    return r;
}

tuning_code generate_tables(const znQVS_LUT_INPUT& base, int n, const znQVS_ROTATION* rotation,
                            const uint64_t* addresses, table_stage stage) {
    znQVS_LUT_INPUT input = base;
    // The whole fine-tuning block is cleared first, so sensors from n upward have adjustment off
    // and zero angles whatever `base` held.
    std::memset(&input.stFineTuningCfg, 0, sizeof(input.stFineTuningCfg));
    input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    for (int k = 0; k < n; ++k) {
        znQVS_ADJUST& adj = input.stFineTuningCfg.stAdjust[k];
        adj.bAdjustEn = ZN_TRUE;
        adj.s32Yaw = rotation[k].s32Yaw;
        adj.s32Pitch = rotation[k].s32Pitch;
        adj.s32Roll = rotation[k].s32Roll;
    }
    return generate_tables(input, addresses, stage);
}

bool dump_tables(const char* format, int n, const uint64_t* addresses, std::string& messages) {
    bool lacked_memory = false;
    for (int i = 0; i < n; ++i) {
        char name[64];
        // A name longer than 63 characters is cut short by snprintf, and the shortened name is the
        // one opened.
        std::snprintf(name, sizeof(name), format, i);
        // errno is cleared so that a failure's errno comes from this fopen. Only ENOMEM sets the
        // result; other failures are only told in `messages`.
        errno = 0;
        std::FILE* f = std::fopen(qvs::os::to_native_path(name).c_str(), "wb");
        if (!f) {
            if (errno == ENOMEM) lacked_memory = true;
            messages += std::string("can't open ") + name + "\n";
            continue;
        }
        // The stored 64-bit address is turned back into a pointer into the caller's buffer, and
        // one whole table is written from it.
        std::fwrite(reinterpret_cast<const void*>(static_cast<uintptr_t>(addresses[i])), 1, tuning_table_bytes, f);
        std::fclose(f);
    }
    return lacked_memory;
}

}  // namespace qvs
