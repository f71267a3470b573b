/*
 * Builds the about box: a dialog template made once with an icon frame, a name label, a build
 * label and an OK button, plus a drawn 32 x 32 icon. The system-menu handler opens the box
 * modally.
 */
#include "about_dlg.h"

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "correction_formats.h"
#include "miradel_dlg.h"

using namespace qvs::ui;

const char* const kAboutMenuText = "About Trevasc(&A)...";

namespace cor {

const dialog_template& about_dialog_template() {
    // The lambda runs on the first call only. Later calls return the same object, and static local
    // initialisation is thread-safe.
    static const dialog_template t = [] {
        dialog_template d;
        d.id = idd_about;
        d.cx = 170;
        d.cy = 62;
        d.font_face = "MS Shell Dlg";
        d.font_points = 9;
        d.style = ds_modal_frame | ds_popup | ds_caption | ds_system_menu;
        d.caption = "About Trevasc";
        auto add = [&](int id, control_kind kind, int x, int y, int cx, int cy, const char* caption) {
            control_template c;
            c.id = id;
            c.kind = kind;
            c.x = x;
            c.y = y;
            c.cx = cx;
            c.cy = cy;
            c.caption = caption;
            d.controls.push_back(c);
        };
        add(idc_about_icon, control_kind::static_frame, 10, 10, 21, 20, "");
        add(idc_about_name, control_kind::label, 40, 10, 119, 8, "Trevasc, Version 2.00");
        add(idc_about_build, control_kind::label, 40, 24, 119, 8, "");
        add(id_ok, control_kind::default_push_button, 113, 41, 50, 14, "OK");
        return d;
    }();
    return t;
}

}  // namespace cor

bitmap CorrectionIcon() {
    // Drawn in BGRA with a transparent background. A new Mat is contiguous, so its total() pixels
    // copy directly as 32-bit words.
    cv::Mat img(32, 32, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(img, {16, 16}, 15, cv::Scalar(120, 60, 20, 255), cv::FILLED, cv::LINE_AA);
    cv::circle(img, {16, 16}, 11, cv::Scalar(235, 235, 235, 255), 2, cv::LINE_AA);
    for (const cv::Point c : {cv::Point(16, 10), cv::Point(11, 19), cv::Point(21, 19)})
        cv::circle(img, c, 3, cv::Scalar(60, 200, 60, 255), cv::FILLED, cv::LINE_AA);
    bitmap b;
    b.width = img.cols;
    b.height = img.rows;
    const auto* p = reinterpret_cast<const std::uint32_t*>(img.ptr());
    b.pixels.assign(p, p + img.total());
    return b;
}

CAboutDlg::CAboutDlg() : dialog(cor::about_dialog_template()) {
    on_command(id_ok, notify::clicked, [this] { on_ok(); });
}

bool CAboutDlg::on_init_dialog() {
    dialog::on_init_dialog();
    set_bitmap(cor::idc_about_icon, CorrectionIcon());
    // The build label is left empty in the template and filled here, since its text is computed at
    // compile time.
    set_item_text(cor::idc_about_build, "Build " + BuildDateText(__DATE__));
    return true;
}

void CMiradelDlg::OnSysCommand(int command) {
    // The low four bits are masked off, so any command in IDM_ABOUTBOX's block of 16 opens the
    // box.
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.do_modal();
    }
}
