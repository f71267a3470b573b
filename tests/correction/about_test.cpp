// The correction window's system menu: its about entry opens the about box, also with the low
// bits of the command set; other commands open nothing.
#include "correction_formats.h"
#include "about_dlg.h"
#include "correction_fixture.h"

namespace {

using correction_about_test = correction_fixture;

TEST_F(correction_about_test, system_menu_entry_opens_the_about_box) {
    CMiradelDlg dlg;
    point_settings_at_camera();
    open(dlg);
    const auto menu = dlg.system_menu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].command, 16);
    EXPECT_EQ(menu[0].text, "About Trevasc(&A)...");

    int opened = 0;
    std::string caption, name, build;
    bool icon = false;
    auto look_and_close = [&](qvs::ui::dialog& about) {
        ++opened;
        caption = about.window_text();
        name = about.item_text(cor::idc_about_name);
        build = about.item_text(cor::idc_about_build);
        icon = about.has_bitmap(cor::idc_about_icon);
        EXPECT_TRUE(qvs::ui::driver(about).click(qvs::ui::id_ok));
        EXPECT_EQ(about.end_result(), qvs::ui::id_ok);
    };
    ui.script(look_and_close);
    ASSERT_TRUE(qvs::ui::driver(dlg).system_command(16));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(caption, "About Trevasc");
    EXPECT_EQ(name, "Trevasc, Version 2.00");
    EXPECT_EQ(build, "Build " + BuildDateText(__DATE__));
    EXPECT_TRUE(icon);
    EXPECT_FALSE(dlg.ended());

    // The command's low four bits are the system's own: masked off.
    ui.script(look_and_close);
    EXPECT_TRUE(dlg.dispatch_sys_command(16 | 0x3));
    EXPECT_EQ(opened, 2);

    // Another command opens nothing (the step queued for a box is left for the next one).
    ui.script(look_and_close);
    EXPECT_FALSE(qvs::ui::driver(dlg).system_command(0xF060)) << "no such entry";
    EXPECT_TRUE(dlg.dispatch_sys_command(0xF060));
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(qvs::ui::driver(dlg).system_command(16));
    EXPECT_EQ(opened, 3);
    EXPECT_TRUE(ui.transcript().empty());
}

}  // namespace

namespace {

// The window carries its icon (shown by the desktop for the minimised window) and its tool tips
// come after a short rest of the mouse.
TEST_F(correction_about_test, icon_and_tool_tips) {
    CMiradelDlg dlg;
    EXPECT_FALSE(dlg.icon());
    point_settings_at_camera();
    open(dlg);
    const auto icon = dlg.icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    EXPECT_EQ(icon->pixels, CorrectionIcon().pixels);
    EXPECT_EQ(icon->pixels[0] >> 24, 0u) << "transparent corners";
    EXPECT_EQ(icon->pixels[16 * 32 + 16] >> 24, 255u);
    EXPECT_TRUE(dlg.tool_tips().active);
    EXPECT_EQ(dlg.tool_tips().delay_ms, 200);
    EXPECT_EQ(dlg.state(1047).tool_tip, GetUiText(103));
}

}  // namespace
