/*
 * Drives dialogs through a headless UI backend to check data exchange, validation messages,
 * default and cancel keys, focus notices, scripted modal runs, input held during waits, worker
 * messages, child pages, list views, number parsing and picture frames. Each test has the
 * fixture's headless_backend installed. A dialog is marked created and initialised before a driver
 * types, clicks, selects or presses keys on it. update_data(true) copies control texts into
 * members through do_data_exchange. The backend records each message box in a transcript, answers
 * boxes and file dialogs from queued answers, and runs queued script steps during do_modal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/blocking.h"
#include "qvs_ui/headless.h"

using namespace qvs::ui;

namespace {

// Controls 10 to 13 are exchanged by sample_dialog; 20 is the default button that Enter presses,
// 21 is hidden and 22 disabled so clicks on them are refused, and 30 is a tab control that hosts a
// page.
dialog_template sample_template() {
    dialog_template t;
    t.id = 500;
    t.cx = 200;
    t.cy = 100;
    t.caption = "Sample";
    t.controls = {
        {10, control_kind::edit, 5, 5, 40, 12, cs_digits, "", false, false},
        {11, control_kind::edit, 5, 20, 40, 12, cs_none, "", false, false},
        {12, control_kind::edit, 5, 35, 40, 12, cs_none, "", false, false},
        {13, control_kind::drop_list, 5, 50, 40, 60, cs_none, "", false, false},
        {20, control_kind::default_push_button, 100, 5, 40, 12, cs_none, "Go", false, false},
        {21, control_kind::push_button, 100, 20, 40, 12, cs_none, "Hidden", true, false},
        {22, control_kind::push_button, 100, 35, 40, 12, cs_none, "Off", false, true},
        {30, control_kind::tab, 100, 50, 90, 45, cs_none, "", false, false},
    };
    return t;
}

// Members start at values other than the typed ones, so a test can tell whether update_data wrote
// them; go_clicks counts clicks on any of 20 to 22, so a refused click on 21 or 22 shows as no
// increase.
struct sample_dialog : dialog {
    int group = 1;
    std::string name = "abc";
    float distance = 2.5f;
    int choice = -1;
    int go_clicks = 0;
    int kill_focus_11 = 0;
    sample_dialog() : dialog(sample_template()) {
        on_command(20, notify::clicked, [this] { ++go_clicks; });
        on_command(21, notify::clicked, [this] { ++go_clicks; });
        on_command(22, notify::clicked, [this] { ++go_clicks; });
        on_command(11, notify::kill_focus, [this] { ++kill_focus_11; });
    }
    // The base call puts member values into the controls, as the first test checks; the two combo
    // entries are then added, giving indices 0 and 1 to select.
    bool on_init_dialog() override {
        dialog::on_init_dialog();
        combo_add(13, "zero");
        combo_add(13, "one");
        return true;
    }
    // Fields are exchanged in this order and the first failure stops the rest, so when 10 is
    // refused, name keeps "abc". range runs after integer, so a well-formed number outside 1 to
    // 100 gets the range message.
    void do_data_exchange(data_exchange& dx) override {
        dx.integer(10, group);
        dx.range(10, group, 1, 100);
        dx.text(11, name);
        dx.number(12, distance);
        dx.selection_index(13, choice);
    }
};

// Each test starts with a fresh backend, empty transcript and no queued answers, and the backend
// is removed again afterwards.
struct ui_fixture : ::testing::Test {
    headless_backend backend;
    void SetUp() override { set_backend(&backend); }
    void TearDown() override { set_backend(nullptr); }
};

}  // namespace

// An integer field accepts " 42 " with spaces around it, while a text field keeps trailing spaces
// exactly as typed; a successful exchange shows no box, so the transcript stays empty.
TEST_F(ui_fixture, data_exchange_moves_values_both_ways) {
    sample_dialog d;
    d.mark_created();
    d.on_init_dialog();
    EXPECT_EQ(d.item_text(10), "1");
    EXPECT_EQ(d.item_text(11), "abc");
    EXPECT_EQ(d.item_text(12), "2.5");

    driver u(d);
    EXPECT_TRUE(u.type(10, " 42 "));
    EXPECT_TRUE(u.type(11, "name with trailing  "));
    EXPECT_TRUE(u.type(12, "30.75"));
    EXPECT_TRUE(u.select(13, 1));
    EXPECT_TRUE(d.update_data(true));
    EXPECT_EQ(d.group, 42);
    EXPECT_EQ(d.name, "name with trailing  ");
    EXPECT_FLOAT_EQ(d.distance, 30.75f);
    EXPECT_EQ(d.choice, 1);
    EXPECT_TRUE(backend.transcript().empty());
}

// "0" and "101" parse but fail the range check; "", "12x" and "99999999999" (past int) fail
// parsing. Each case gets its own backend so its transcript holds only its own box, and focus goes
// back to field 10.
TEST_F(ui_fixture, validation_failure_stops_at_the_failing_field) {
    struct {
        const char* group_text;
        const char* message;
    } cases[] = {
        {"0", "Please enter an integer between 1 and 100."},
        {"101", "Please enter an integer between 1 and 100."},
        {"", "Please enter an integer."},
        {"12x", "Please enter an integer."},
        {"99999999999", "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group_text);
        sample_dialog d;
        headless_backend local;
        set_backend(&local);
        d.mark_created();
        d.on_init_dialog();
        driver u(d);
        u.type(11, "changed");
        u.type(10, c.group_text);
        EXPECT_FALSE(d.update_data(true));
        EXPECT_EQ(d.name, "abc") << "fields after the failing one stay as they were";
        auto t = local.transcript();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].text, c.message);
        EXPECT_EQ(t[0].caption, app_name());
        EXPECT_EQ(d.focus(), 10);
        set_backend(&backend);
    }
    // a float that is not a number
    sample_dialog d;
    d.mark_created();
    d.on_init_dialog();
    driver u(d);
    // A comma as decimal separator is refused, and the message is read from the fixture's backend,
    // reinstalled at the end of the loop.
    u.type(12, "2,5");
    EXPECT_FALSE(d.update_data(true));
    EXPECT_EQ(backend.transcript().back().text, "Please enter a number.");
}

// Enter presses button 20 only while it is enabled; click returns false on a hidden or disabled
// button and runs no handler; Escape ends the dialog with id_cancel.
TEST_F(ui_fixture, enter_presses_the_default_button_and_escape_cancels) {
    sample_dialog d;
    d.mark_created();
    d.on_init_dialog();
    driver u(d);
    u.key(key::enter);
    EXPECT_EQ(d.go_clicks, 1);
    d.enable_item(20, false);
    u.key(key::enter);
    EXPECT_EQ(d.go_clicks, 1) << "a disabled default button is not pressed";
    EXPECT_FALSE(u.click(21)) << "hidden";
    EXPECT_FALSE(u.click(22)) << "disabled";
    EXPECT_EQ(d.go_clicks, 1);
    u.key(key::escape);
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(d.end_result(), id_cancel);
}

// Typing into a field moves focus to it, so typing into 12 takes focus from 11 and fires its
// kill_focus exactly once.
TEST_F(ui_fixture, focus_moves_fire_kill_focus) {
    sample_dialog d;
    d.mark_created();
    d.on_init_dialog();
    driver u(d);
    u.type(11, "x");
    EXPECT_EQ(d.kill_focus_11, 0);
    u.type(12, "1");
    EXPECT_EQ(d.kill_focus_11, 1);
}

// Script steps run in queue order during do_modal: first a yes/no box answered by the queued
// id_no, then a click on Go. When the steps run out, the dialog closes as if by its close box and
// returns id_cancel.
TEST_F(ui_fixture, modal_run_follows_the_script_and_answers_boxes) {
    sample_dialog d;
    int answer = 0;
    backend.answer_message_box(id_no);
    backend.script(
        [&](dialog& dlg) { answer = dlg.message_box("Reboot now?", "Question", mb_yes_no | mb_icon_question); });
    backend.script([&](dialog& dlg) { driver(dlg).click(20); });
    int r = d.do_modal();
    EXPECT_EQ(r, id_cancel) << "the script ran out: closed with the close box";
    EXPECT_EQ(answer, id_no);
    EXPECT_EQ(d.go_clicks, 1);
    auto t = backend.transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "Reboot now?");
    EXPECT_EQ(t[0].caption, "Question");
    EXPECT_EQ(t[0].type, unsigned(mb_yes_no | mb_icon_question));

    backend.answer_file_dialog(std::string("/tmp/a.pto"));
    file_dialog_request req;
    req.title = "Upload";
    EXPECT_EQ(backend.file_dialog(&d, req), std::optional<std::string>("/tmp/a.pto"));
    // A queued file-dialog answer is used once; the next call finds none and returns nullopt, as
    // if cancelled.
    EXPECT_EQ(backend.file_dialog(&d, req), std::nullopt) << "no scripted answer: cancelled";
}

// Clicks given while a request waits reach the window after it, in order, only while the window is
// as the user saw it when giving them: a box, or a change the window declares (a login, another
// page), in between drops them all, and the window hears of it once; a wait holds a bounded number.
TEST_F(ui_fixture, input_held_during_a_wait_answers_only_what_the_user_saw) {
    // Clicking 20 makes a blocking wait, during which the input queued by input_during_next_wait
    // arrives and is held. after_wait then runs and is cleared, so the held clicks that follow do
    // not run it again.
    struct waiting_dialog : dialog {
        std::function<void(dialog&)> after_wait;
        int clicks = 0;
        waiting_dialog() : dialog(sample_template()) {
            on_command(20, notify::clicked, [this] {
                ++clicks;
                qvs::os::run_blocking([] {});
                if (after_wait) after_wait(*this);
                after_wait = nullptr;
            });
        }
    };
    struct road {
        const char* name;
        std::function<void(dialog&)> after_wait;
        int held;
        int clicks;   // the first click and the held ones delivered
        int notices;  // how often the window heard that held input was dropped
    };
    // With nothing between, the first click plus 3 held gives 4 clicks. A box, a question or a
    // declared change drops the 3 held, leaving 1, with one notice. Queuing kHeldInputBound + 40
    // delivers 1 + kHeldInputBound, and the excess gives one notice.
    const road roads[] = {
        {"nothing between", nullptr, 3, 4, 0},
        {"a box between", [](dialog& d) { d.message_box("Saving failed."); }, 3, 1, 1},
        {"a question between", [](dialog& d) { d.message_box("Reboot now?", {}, mb_yes_no); }, 3, 1, 1},
        {"the window changed", [](dialog&) { current_backend().window_state_changed(); }, 3, 1, 1},
        {"more than a wait holds", nullptr, static_cast<int>(backend::kHeldInputBound) + 40,
         1 + static_cast<int>(backend::kHeldInputBound), 1},
    };
    for (const road& r : roads) {
        SCOPED_TRACE(r.name);
        waiting_dialog d;
        d.mark_created();
        d.on_init_dialog();
        int notices = 0;
        backend.set_held_input_dropped_notice([&] { ++notices; });
        d.after_wait = r.after_wait;
        for (int i = 0; i < r.held; ++i) backend.input_during_next_wait([&d] { driver(d).click(20); });
        ASSERT_TRUE(driver(d).click(20));
        // Pumps until the backend reports nothing left, so each held click is delivered or dropped
        // before the counts are checked.
        while (backend.pump()) {
        }
        EXPECT_EQ(d.clicks, r.clicks);
        EXPECT_EQ(notices, r.notices);
        backend.set_held_input_dropped_notice(nullptr);
    }
}

// The handler must run on the test's own thread, which runs do_modal, and returns 40 + 2 = 42 to
// the blocked worker. wait_for_workers lets the worker finish, so worker_done is set and
// running_workers is 0 when checked.
TEST_F(ui_fixture, worker_messages_run_on_the_ui_thread_and_are_waited_for) {
    sample_dialog d;
    std::thread::id handler_thread;
    std::atomic<bool> worker_done{false};
    d.on_message(9000, [&](std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        handler_thread = std::this_thread::get_id();
        return static_cast<std::intptr_t>(w) + l;
    });
    std::intptr_t sent = 0;
    backend.script([&](dialog& dlg) {
        ASSERT_TRUE(start_worker([&] {
            sent = dlg.send_message(9000, 40, 2);  // blocks until the UI thread handled it
            dlg.set_item_text(11, "from worker");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            worker_done = true;
        }));
    });
    d.do_modal();
    wait_for_workers();
    EXPECT_TRUE(worker_done);
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_EQ(d.item_text(11), "from worker");
    EXPECT_EQ(running_workers(), 0);
}

// The page created inside control 30 is shown with it. Hiding the host hides the page, and its
// button then refuses clicks. The page's own show_window(false) hides it even while the host is
// shown.
TEST_F(ui_fixture, pages_follow_their_host_control) {
    sample_dialog top;
    top.mark_created();
    top.on_init_dialog();
    dialog_template pt;
    pt.id = 600;
    pt.cx = 50;
    pt.cy = 30;
    pt.style = ds_child;
    pt.controls = {{40, control_kind::push_button, 2, 2, 20, 10, cs_none, "In page", false, false}};
    dialog page(pt);
    ASSERT_TRUE(page.create_child(top, 30));
    EXPECT_TRUE(page.is_window_visible());
    top.show_item(30, false);
    EXPECT_FALSE(page.is_window_visible());
    EXPECT_FALSE(driver(page).click(40)) << "a button on a hidden page cannot be pressed";
    top.show_item(30, true);
    page.show_window(false);
    EXPECT_FALSE(page.is_window_visible());

    // tab_insert_item returns the new index; selecting tab 1 through the driver moves the
    // selection and fires tab_sel_change once.
    EXPECT_EQ(top.tab_insert_item(30, 0, "A"), 0);
    EXPECT_EQ(top.tab_insert_item(30, 1, "B"), 1);
    EXPECT_EQ(top.tab_cur_sel(30), 0);
    int changes = 0;
    top.on_command(30, notify::tab_sel_change, [&] { ++changes; });
    EXPECT_TRUE(driver(top).select(30, 1));
    EXPECT_EQ(top.tab_cur_sel(30), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(ui_fixture, list_view_rows_and_columns) {
    dialog_template t;
    t.controls = {{50, control_kind::list_view, 0, 0, 100, 50, cs_report | cs_single_sel, "", false, false}};
    dialog d(t);
    d.mark_created();
    d.list_insert_column(50, 0, {"A", column_align::center, 60});
    d.list_insert_column(50, 1, {"B", column_align::center, 45});
    d.list_insert_item(50, 0, "r0");
    d.list_insert_item(50, 1, "r1");
    d.list_set_item_text(50, 1, 1, "x");
    EXPECT_EQ(d.list_item_count(50), 2);
    EXPECT_EQ(d.list_item_text(50, 1, 0), "r1");
    EXPECT_EQ(d.list_item_text(50, 1, 1), "x");
    // A row past the end reads as empty text rather than failing.
    EXPECT_EQ(d.list_item_text(50, 5, 0), "") << "out of range reads are empty";
    int clicked_row = -2;
    // The handler reads the clicked row through combo_cur_sel on the list control, which gives 1
    // after clicking row 1.
    d.on_command(50, notify::list_click, [&] { clicked_row = d.combo_cur_sel(50); });
    driver(d).list_click(50, 1);
    EXPECT_EQ(clicked_row, 1);
    d.list_delete_all(50);
    EXPECT_EQ(d.list_item_count(50), 0);
}

// A number field takes what a person writes as a decimal number; words and forms the C library
// also reads ("nan", "inf", hexadecimal) and values the member cannot hold are refused.
TEST_F(ui_fixture, number_fields_take_decimal_numbers_only) {
    // Two edit fields bound to a float and a double, so each text is tried against both member
    // types.
    struct number_dialog : dialog {
        float f = 1.0f;
        double d = 1.0;
        number_dialog()
            : dialog(dialog_template{700,
                                     100,
                                     40,
                                     "",
                                     9,
                                     ds_none,
                                     "",
                                     {{1, control_kind::edit, 0, 0, 40, 12, cs_none, "", false, false},
                                      {2, control_kind::edit, 0, 15, 40, 12, cs_none, "", false, false}}}) {}
        void do_data_exchange(data_exchange& dx) override {
            dx.number(1, f);
            dx.number(2, d);
        }
    };
    // "1e40" fits a double but not a float, so only the float refuses it; "1e400" fits neither.
    // Surrounding spaces, a leading '+', exponents, ".5" and "7." are all accepted.
    struct {
        const char* text;
        bool float_ok, double_ok;
        double value;
    } cases[] = {
        {"12.5", true, true, 12.5},     {"-3", true, true, -3.0},   {".5", true, true, 0.5},
        {"7.", true, true, 7.0},        {" 30 ", true, true, 30.0}, {"1e3", true, true, 1000.0},
        {"2.5E-1", true, true, 0.25},   {"+4", true, true, 4.0},    {"1e40", false, true, 1e40},
        {"nan", false, false, 0},       {"NAN", false, false, 0},   {"inf", false, false, 0},
        {"-Infinity", false, false, 0}, {"0x10", false, false, 0},  {"1e400", false, false, 0},
        {"1e", false, false, 0},        {".", false, false, 0},     {"", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        number_dialog dlg;
        dlg.mark_created();
        // Field 2 is set to "0" so that only field 1 can fail; a refused text leaves f at 1.0 and
        // shows "Please enter a number.".
        dlg.user_set_text(1, c.text);
        dlg.user_set_text(2, "0");
        EXPECT_EQ(dlg.update_data(true), c.float_ok);
        if (c.float_ok) {
            EXPECT_FLOAT_EQ(dlg.f, static_cast<float>(c.value));
        } else {
            EXPECT_EQ(dlg.f, 1.0f) << "a refused text leaves the member as it was";
            const auto t = backend.transcript();
            EXPECT_TRUE(!t.empty() && t.back().text == "Please enter a number.");
        }
        // The roles are swapped: field 1 now holds "0", which parses, so the result depends only
        // on the text in field 2.
        dlg.user_set_text(1, "0");
        dlg.user_set_text(2, c.text);
        EXPECT_EQ(dlg.update_data(true), c.double_ok);
        if (c.double_ok) {
            EXPECT_DOUBLE_EQ(dlg.d, c.value);
        } else {
            EXPECT_EQ(dlg.d, 1.0);
        }
    }
}

// A static frame holds the picture last shown on it, from whichever thread showed it, until cleared.
TEST_F(ui_fixture, static_frame_shows_and_clears_a_picture) {
    dialog_template t;
    t.controls = {{60, control_kind::static_frame, 0, 0, 80, 60, cs_none, "", false, false}};
    dialog d(t);
    d.mark_created();
    EXPECT_FALSE(d.has_bitmap(60));
    bitmap b;
    b.width = 2;
    b.height = 1;
    b.pixels = {0xFFFF0000u, 0xFF0000FFu};
    // The picture is set from another thread, which is joined before this one reads the frame's
    // state.
    std::thread([&] { d.set_bitmap(60, b); }).join();
    ASSERT_TRUE(d.has_bitmap(60));
    auto shown = d.state(60).picture;
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, 2);
    EXPECT_EQ(shown->pixels, b.pixels);
    d.clear_bitmap(60);
    EXPECT_FALSE(d.has_bitmap(60));
    EXPECT_FALSE(d.state(60).picture.has_value());
    d.clear_bitmap(60);  // clearing an empty frame is harmless
    EXPECT_FALSE(d.has_bitmap(99)) << "no such control";
}
