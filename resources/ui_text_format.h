// The interface texts that are printf formats, each with the arguments its conversions take.
// Such a text is formatted only through FormatUiText, which the compiler holds to the listed types
// (a format fetched from the table at run time is beyond printf checking); the table's test holds
// the conversions of both languages to the same list.
#pragma once

#include <cstdarg>
#include <string>
#include <tuple>
#include <type_traits>

#include "ui_string_table.h"

// name, then the argument of each conversion in order: int for %d, unsigned for %u, double for %f, const char*
// for %s.
#define QVS_UI_TEXT_FORMATS(X)                                                                                         \
    X(activate_failed, int, const char*)                                                                               \
    X(login_failed, int, const char*)                                                                                  \
    X(playing_failed, int, const char*)                                                                                \
    X(focus_one_push_failed, const char*)                                                                              \
    X(restore_config_failed, const char*)                                                                              \
    X(reset_lens_failed, const char*)                                                                                  \
    X(factory_restore_failed, const char*)                                                                             \
    X(adjusting_failed, int, const char*, const char*)                                                                 \
    X(resetting_failed, int, const char*, const char*)                                                                 \
    X(getting_parameters_failed, int, const char*, const char*)                                                        \
    X(file_exists_replace, const char*)                                                                                \
    X(picture_saved_to, const char*)                                                                                   \
    X(capture_failed, int, const char*)                                                                                \
    X(work_mode_set_reboot, const char*)                                                                               \
    X(aft_failed_code, int)                                                                                            \
    X(aft_switch_set, const char*)                                                                                     \
    X(aft_switch_set_failed, const char*)                                                                              \
    X(pto_download_failed_execute, const char*)                                                                        \
    X(mode_set, const char*)                                                                                           \
    X(pto_upload_failed, const char*)                                                                                  \
    X(pto_download_failed, const char*)                                                                                \
    X(mode_set_failed, const char*)                                                                                    \
    X(distance_out_of_range, double, double)                                                                           \
    X(enter_integer_between, int, int)                                                                                 \
    X(live_view_lost_picture, int)                                                                                     \
    X(camera_did_not_answer, const char*, unsigned)                                                                    \
    X(camera_refused_request, const char*, unsigned)                                                                   \
    X(capture_pictures_missing, int, int)                                                                              \
    X(device_moved_question, const char*, const char*, unsigned)                                                       \
    X(uploading_progress, int)                                                                                         \
    X(colour_cast_failed_for_sensors, const char*)                                                                     \
    X(correction_restore_failed_for_sensors, const char*)                                                              \
    X(parameter_file_damaged, const char*)                                                                             \
    X(parameter_file_value_beyond, int, const char*, const char*, int, int)                                            \
    X(password_too_long_to_activate, int)                                                                              \
    X(delete_last_picture_question, const char*)                                                                       \
    X(clear_channel_pictures_question, const char*)                                                                    \
    X(captured_picture, const char*)                                                                                   \
    X(captured_two_pictures, const char*, const char*)                                                                 \
    X(capture_failed_error, int, const char*)                                                                          \
    X(calibration_failed_code, int)                                                                                    \
    X(activation_failed_code, int, const char*)                                                                        \
    X(setting_mode_failed, const char*)                                                                                \
    X(capture_file_missing, const char*)                                                                               \
    X(qvsfile_in_use_calibrate, const char*)                                                                           \
    X(qvsfile_in_use_capture, const char*)                                                                             \
    X(qvsfile_in_use_tuning, const char*)                                                                              \
    X(table_file_write_failed, const char*)                                                                            \
    X(device_reading_failed, const char*)                                                                              \
    X(device_sending_failed, const char*)                                                                              \
    X(downloading_progress, int)                                                                                       \
    X(transfer_state_unknown, int)                                                                                     \
    X(aft_welcome, const char*)                                                                                        \
    X(capture_file_size, unsigned)

// Only the texts listed above are formats: any other name does not compile with FormatUiText.
template <ui_text Id>
struct ui_text_format;
#define QVS_UI_TEXT_FORMAT_ARGS(name, ...)                                                                             \
    template <>                                                                                                        \
    struct ui_text_format<ui_text::name> {                                                                             \
        using args = std::tuple<__VA_ARGS__>;                                                                          \
    };
QVS_UI_TEXT_FORMATS(QVS_UI_TEXT_FORMAT_ARGS)
#undef QVS_UI_TEXT_FORMAT_ARGS

namespace ui_text_detail {
// What an argument is once passed through "...": char arrays and pointers as const char*, float as
// double; every other type stands as it is, so an unsigned or a long for %d is refused.
template <typename T>
struct passed {
    using type = std::conditional_t<std::is_same_v<std::decay_t<T>, char*>, const char*,
                                    std::conditional_t<std::is_same_v<T, float>, double, std::decay_t<T>>>;
};

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename T>
constexpr char kind_of = '?';
template <>
inline constexpr char kind_of<int> = 'd';
template <>
inline constexpr char kind_of<unsigned> = 'u';
template <>
inline constexpr char kind_of<double> = 'f';
template <>
inline constexpr char kind_of<const char*> = 's';
template <typename... T>
struct kinds {
    static constexpr char value[] = {kind_of<T>..., '\0'};
};
}  // namespace ui_text_detail

// printf into a string of any length; the workstation's FormatText shares it.
std::string VFormatText(const char* format, va_list args);

// The text `Id` in the current language with `args` put in its conversions.
template <ui_text Id, typename... Args>
std::string FormatUiText(Args... args) {
    static_assert(
        std::is_same_v<std::tuple<typename ui_text_detail::passed<Args>::type...>, typename ui_text_format<Id>::args>,
        "the arguments differ from the conversions of the text");
    return ui_text_detail::format(GetUiText(Id), args...);
}

// The list above as data, for the table's test: each format and the kind of each conversion in order
// ('d' int, 'u' unsigned, 'f' double, 's' string).
struct ui_text_format_entry {
    ui_text id;
    const char* kinds;
};
#define QVS_UI_TEXT_FORMAT_ENTRY(name, ...) {ui_text::name, ui_text_detail::kinds<__VA_ARGS__>::value},
inline constexpr ui_text_format_entry kUiTextFormats[] = {QVS_UI_TEXT_FORMATS(QVS_UI_TEXT_FORMAT_ENTRY)};
#undef QVS_UI_TEXT_FORMAT_ENTRY
