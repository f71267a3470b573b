// The joint fine tuning: its geometry checked against the stitch model and the rig's own
// projection, its solve on directions turned by known rotations, and the whole export on
// small rendered rigs with known mounting errors.
#include "drawn_seams.h"
#include "joint_fine_tuning.h"
#include "joint_rig.h"

#include "temp_folder.h"
#include "tuning_code.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

const temp_folder joint_folder(true);
// Each sensor's picture of a scene is rendered once in this program and written again from memory.
[[maybe_unused]] const bool pictures_kept = (qvs_scene::keep_rendered_pictures(true), true);

using drawn_seams::deg;
using drawn_seams::drawn_rig;
using drawn_seams::drawn_seam;
using drawn_seams::room_depth;
using drawn_seams::turn_matrix;

Eigen::Vector3d random_unit(std::mt19937& rng) {
    std::normal_distribution<double> g;
    return Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized();
}

}  // namespace

// Every canvas node's direction must be the one the stitch model samples the table at, on
// each projection, and the column of that direction the node's own.
TEST(JointTuningGeometry, CanvasDirectionsAreTheStitchModels) {
    for (int projection : {0, 1, 2}) {
        qvs::stitch_model_config c;
        c.u32Camera = 1;
        c.src_width = c.src_height = 1024;
        c.dst_width = 2040;
        c.dst_height = 904;
        c.prj_mode = projection;
        c.centre_x = 1020;
        c.centre_y = 452;
        c.fov_x = projection == 1 ? 10000 : 36000;
        c.fov_y = projection == 0 ? 16000 : 10000;
        c.ori_roll = 9000;
        c.rot_yaw = 6500;
        c.rot_pitch = -700;
        qvs::projection_params params;
        qvs::setup_projection(c, params);
        qvs::stitch_context ctx;
        ASSERT_EQ(qvs::init_stitch_context(c, params, 0, ctx), qvs::tuning_code::ok);
        const qvs::warp_params p = qvs::context_to_params(ctx);
        int pw, ph;
        qvs::padded_canvas_size(int(c.dst_width), int(c.dst_height), pw, ph);
        const int columns = pw / 16 + 1, rows = ph / 16 + 1;
        std::vector<qvs::face_uv> mesh;
        qvs::mesh_face_coords(p, columns, rows, qvs::stitch_border, mesh);
        const qvs::canvas_geometry g = qvs::make_canvas_geometry(c);
        EXPECT_EQ(g.wraps, projection != 1);
        for (int k = 14; k < rows - 14; k += 5)
            for (int i = 14; i < columns - 14; i += 7) {
                const double x = 16.0 * i - qvs::stitch_border, y = 16.0 * k - qvs::stitch_border;
                const Eigen::Vector3d d = g.direction(x, y);
                const qvs::face_uv uv = qvs::direction_to_face(d.x(), d.y(), d.z(), 256, 126, 128);
                const qvs::face_uv& want = mesh[size_t(k) * size_t(columns) + size_t(i)];
                ASSERT_NEAR(uv.u, want.u, 1e-6) << "projection " << projection << " node " << i << "," << k;
                ASSERT_NEAR(uv.v, want.v, 1e-6) << "projection " << projection << " node " << i << "," << k;
                if (projection == 1 || std::fabs(x - g.centre_x) < g.size_x * 0.99) {
                    EXPECT_NEAR(g.column(d), x, 1e-6) << "projection " << projection;
                }
            }
    }
}

// A table made by the rig's own projection for a sensor turned about a known axis must show
// that turn.
TEST(JointTuningGeometry, TableRotationIsTheSensorsTurn) {
    qvs_scene::panorama_setup pano;
    pano.sensor_shrink = 2;
    const qvs_scene::fisheye_sensor s = qvs_scene::make_rig(pano)[1];
    std::vector<uint64_t> before(QVS_LUT_WORDS), after(QVS_LUT_WORDS);
    qvs_scene::make_cube_table(s, pano.stitch_distance, 0, before.data());
    // yaw, pitch, roll in 1/100 degree; the turn is about vu by -yaw after hu by -pitch, then
    // about the axis by -roll: to first order omega = -(yaw vu + pitch hu + roll a).
    const double cases[][3] = {{100, 0, 0}, {0, -150, 0}, {0, 0, 80}, {60, 40, -70}};
    for (const auto& c : cases) {
        const qvs_scene::fisheye_sensor t = qvs_scene::turned(s, c[0], c[1], c[2]);
        qvs_scene::make_cube_table(t, pano.stitch_distance, 0, after.data());
        Eigen::Vector3d omega;
        ASSERT_TRUE(qvs::table_rotation(before.data(), after.data(), 0, uint32_t(s.width), uint32_t(s.height), omega));
        const Eigen::Vector3d hu(s.hu[0], s.hu[1], s.hu[2]), vu(s.vu[0], s.vu[1], s.vu[2]), a(s.a[0], s.a[1], s.a[2]);
        const Eigen::Vector3d want = -(c[0] * vu + c[1] * hu + c[2] * a) / 100 * deg;
        // Within 1.5 % of the turn: the fit is a first-order one, and the tuning measures again.
        EXPECT_LT((omega - want).norm(), 0.015 * want.norm())
            << omega.transpose() / deg << " vs " << want.transpose() / deg;
    }
}

namespace {

// The tuning canvas of one sensor of the rig at scale 0.25.
qvs::stitch_model_config quarter_scale_canvas(const qvs_scene::panorama_setup& pano,
                                              const qvs_scene::fisheye_sensor& s) {
    qvs::stitch_model_config c;
    c.u32Camera = 1;
    c.src_width = uint32_t(s.width);
    c.src_height = uint32_t(s.height);
    c.dst_width = pano.width / 4;
    c.dst_height = pano.height / 4;
    c.centre_x = int32_t(c.dst_width / 2);
    c.centre_y = int32_t(c.dst_height / 2);
    c.fov_x = pano.fov_x;
    c.fov_y = pano.fov_y;
    c.ori_roll = pano.ori_roll;
    c.rot_yaw = pano.rot_yaw;
    return c;
}

}  // namespace

// A later pass carries each feature to where the corrected table shows its sensor pixel. Checked
// against the rig's own projection: the pixel a canvas point shows through the table is the one
// the lens sees its direction at, and after a turn the carried point's direction is seen by the
// turned lens at that same pixel. A pixel the table cannot show is not found.
TEST(JointTuningGeometry, CarriedPointsLandWhereTheTurnedTableShowsThem) {
    qvs_scene::panorama_setup pano;
    pano.sensor_shrink = 2;
    const qvs_scene::fisheye_sensor s = qvs_scene::make_rig(pano)[1];
    const qvs::stitch_model_config c = quarter_scale_canvas(pano, s);
    const qvs::canvas_geometry g = qvs::make_canvas_geometry(c);
    const double stitch_mm = double(pano.stitch_distance) * 1000;
    auto lens_pixel = [&](const qvs_scene::fisheye_sensor& lens, const Eigen::Vector3d& d) {
        double x, y;
        qvs_scene::project_point(lens, {stitch_mm * d.x(), stitch_mm * d.y(), stitch_mm * d.z()}, x, y);
        return Eigen::Vector2d(x, y);
    };
    std::vector<uint64_t> before(QVS_LUT_WORDS), after(QVS_LUT_WORDS);
    qvs_scene::make_cube_table(s, pano.stitch_distance, 0, before.data());
    // Canvas points about the sensor's axis whose pixels lie well inside the picture.
    const double axis_x = g.column(Eigen::Vector3d(s.a[0], s.a[1], s.a[2]));
    std::vector<Eigen::Vector2d> grid, pixels, canvas;
    for (double y = 8; y < g.height - 8; y += 24)
        for (double x = axis_x - 120; x <= axis_x + 120; x += 24) grid.emplace_back(x, y);
    qvs::canvas_to_sensor(g, before.data(), 0, grid, pixels);
    std::vector<Eigen::Vector2d> shown;
    for (size_t i = 0; i < grid.size(); ++i)
        if (pixels[i].allFinite() && pixels[i].x() > 0.1 * s.width && pixels[i].x() < 0.9 * s.width &&
            pixels[i].y() > 0.1 * s.height && pixels[i].y() < 0.9 * s.height) {
            canvas.push_back(grid[i]);
            shown.push_back(pixels[i]);
            ASSERT_LT((pixels[i] - lens_pixel(s, g.direction(grid[i].x(), grid[i].y()))).norm(), 0.05)
                << grid[i].transpose();
        }
    ASSERT_GE(canvas.size(), 50u);
    // Behind the sensor the table shows nothing.
    std::vector<Eigen::Vector2d> behind;
    qvs::canvas_to_sensor(g, before.data(), 0, {Eigen::Vector2d(axis_x + g.width / 2, g.height / 2)}, behind);
    EXPECT_FALSE(behind[0].allFinite());

    const double turns[][3] = {{30, -40, 50}, {200, -200, 200}, {-150, 0, 0}};
    for (const auto& t : turns) {
        const qvs_scene::fisheye_sensor lens = qvs_scene::turned(s, t[0], t[1], t[2]);
        qvs_scene::make_cube_table(lens, pano.stitch_distance, 0, after.data());
        std::vector<Eigen::Vector2d> moved = canvas;
        qvs::sensor_to_canvas(g, after.data(), 0, shown, moved);
        double farthest = 0;
        for (size_t i = 0; i < moved.size(); ++i) {
            ASSERT_TRUE(moved[i].allFinite()) << canvas[i].transpose();
            EXPECT_LT((lens_pixel(lens, g.direction(moved[i].x(), moved[i].y())) - shown[i]).norm(), 0.05)
                << "turn " << t[0] << " " << t[1] << " " << t[2] << " at " << canvas[i].transpose();
            farthest = std::max(farthest, (moved[i] - canvas[i]).norm());
        }
        EXPECT_GT(farthest, 1.0) << "the turn moves the points";
    }
    // Pixels the table cannot show: outside the picture, or not known.
    std::vector<Eigen::Vector2d> lost = {canvas[0], canvas[0]};
    qvs::sensor_to_canvas(g, after.data(), 0, {Eigen::Vector2d(-400, -400), Eigen::Vector2d::Constant(NAN)}, lost);
    EXPECT_FALSE(lost[0].allFinite());
    EXPECT_FALSE(lost[1].allFinite());
}

// A band's feature is where the rendering sampled the sensor picture, which on a down-scaled
// canvas steps between mesh nodes 2.8 degree apart and reads the table to a 32nd of a pixel. Near
// a seam that is a few hundredths of a pixel off the direction the canvas position gives, one way
// on either side of the sensor's axis, which the solve would take for a turn. The direction the
// tuning gives the feature instead is the one the rig's own lens sees at the pixel the rendering
// sampled; and that pixel is the rendering's, to the luma map's own numbers.
TEST(JointTuningGeometry, BandFeaturesTakeTheDirectionTheRenderingSampled) {
    qvs_scene::panorama_setup pano;
    pano.sensor_shrink = 2;
    const qvs_scene::fisheye_sensor s = qvs_scene::make_rig(pano)[1];
    const qvs::stitch_model_config c = quarter_scale_canvas(pano, s);
    const qvs::canvas_geometry g = qvs::make_canvas_geometry(c);
    const double stitch_mm = double(pano.stitch_distance) * 1000;
    std::vector<uint64_t> table(QVS_LUT_WORDS);
    qvs_scene::make_cube_table(s, pano.stitch_distance, 0, table.data());
    auto lens_pixel = [&](const Eigen::Vector3d& d) {
        double x, y;
        qvs_scene::project_point(s, {stitch_mm * d.x(), stitch_mm * d.y(), stitch_mm * d.z()}, x, y);
        return Eigen::Vector2d(x, y);
    };

    // The luma map of the rendering, row by row, at whole canvas pixels of the two seam bands.
    int pw, ph;
    qvs::padded_canvas_size(int(c.dst_width), int(c.dst_height), pw, ph);
    const int columns = pw / 16 + 1, rows = ph / 16 + 1;
    qvs::stitch_context ctx;
    qvs::projection_params params;
    qvs::setup_projection(c, params);
    ASSERT_EQ(qvs::init_stitch_context(c, params, 0, ctx), qvs::tuning_code::ok);
    std::vector<qvs::face_uv> mesh;
    qvs::mesh_face_coords(qvs::context_to_params(ctx), columns, rows, qvs::stitch_border, mesh);
    std::vector<qvs::lut_sample> samples;
    qvs::sample_lut_mesh(table.data(), mesh, columns, rows, 10, samples);
    std::vector<double> map_row(size_t(pw) * 2);
    const double axis_x = g.column(Eigen::Vector3d(s.a[0], s.a[1], s.a[2]));
    const double seam_columns = g.width / 8;  // 45 degree from the axis
    std::vector<cv::Point2d> whole, between;
    std::vector<Eigen::Vector2d> luma;
    for (int y = 40; y < int(g.height) - 40; y += 13) {
        qvs::luma_map_row(samples, columns, y + qvs::stitch_border, pw, map_row.data());
        for (const double side : {-1.0, 1.0})
            for (int k = -20; k <= 20; k += 5) {
                const int x = int(std::lround(axis_x + side * seam_columns)) + k;
                whole.emplace_back(x, y);
                luma.emplace_back(map_row[2 * size_t(x + qvs::stitch_border)],
                                  map_row[2 * size_t(x + qvs::stitch_border) + 1]);
                between.emplace_back(x + 0.37, y + 0.61);
            }
    }
    std::vector<cv::Point2d> sampled;
    qvs::rendered_sensor_positions(c, 0, table.data(), whole, sampled);
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_LT(std::hypot(sampled[i].x - luma[i].x(), sampled[i].y - luma[i].y()), 1e-9) << whole[i];

    // Between pixels as well: the direction the tuning gives each point against the lens.
    qvs::rendered_sensor_positions(c, 0, table.data(), between, sampled);
    double plain_worst = 0, plain_mean[2] = {0, 0}, located_worst = 0;
    std::vector<Eigen::Vector2d> pixels, canvas;
    for (size_t i = 0; i < between.size(); ++i) {
        pixels.emplace_back(sampled[i].x, sampled[i].y);
        canvas.emplace_back(between[i].x, between[i].y);
    }
    std::vector<Eigen::Vector2d> located = canvas;
    qvs::sensor_to_canvas(g, table.data(), 0, pixels, located);
    for (size_t i = 0; i < canvas.size(); ++i) {
        ASSERT_TRUE(located[i].allFinite()) << canvas[i].transpose();
        const Eigen::Vector2d plain = lens_pixel(g.direction(canvas[i].x(), canvas[i].y())) - pixels[i];
        plain_worst = std::max(plain_worst, plain.norm());
        plain_mean[canvas[i].x() < axis_x ? 0 : 1] += plain.y() / double(canvas.size() / 2);
        located_worst =
            std::max(located_worst, (lens_pixel(g.direction(located[i].x(), located[i].y())) - pixels[i]).norm());
    }
    std::printf("sensor pixel off the lens: canvas position %.4f (mean across the picture %+.4f left of the "
                "axis, %+.4f right), the tuning's direction %.4f\n",
                plain_worst, plain_mean[0], plain_mean[1], located_worst);
    EXPECT_GT(plain_worst, 0.05);
    EXPECT_LT(located_worst, 0.01);
}

// The library's roll correction turns a table exactly as the rig's roll error does, so the
// rendered rigs below carry roll errors the tuning can undo.
TEST(JointTuningGeometry, RollErrorIsTheRollCorrection) {
    qvs_scene::panorama_setup pano;
    pano.sensor_shrink = 2;
    const fs::path folder = fs::current_path() / "joint_roll_injection";
    fs::create_directories(folder);
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(pano);
    qvs_scene::write_calibration(folder.string(), rig);
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, folder.string(), pano, 0.25);
    znQVS_LUT_INPUT input = call.config.stLutInput;
    input.stFineTuningCfg.bFineTuningEn = ZN_TRUE;
    const double turns[4][3] = {{0, 0, 120}, {0, 0, -90}, {50, -40, 70}, {-30, 60, -110}};
    for (int i = 0; i < 4; ++i)
        input.stFineTuningCfg.stAdjust[i] = {
            ZN_TRUE, int32_t(turns[i][0]), int32_t(turns[i][1]), int32_t(turns[i][2]), 0, 0};
    uint64_t addresses[QVS_LUT_MAX_CAMERAS] = {};
    for (int i = 0; i < 4; ++i) addresses[i] = call.output.u64LutOutputVirAddr[i];
    ASSERT_EQ(qvs::from_table_code(ZN_QVS_LutGenerate(input, addresses)), qvs::tuning_code::ok);
    std::vector<uint64_t> expected(QVS_LUT_WORDS);
    for (int i = 0; i < 4; ++i) {
        qvs_scene::make_cube_table(qvs_scene::turned(rig[size_t(i)], turns[i][0], turns[i][1], turns[i][2]),
                                   pano.stitch_distance, 0, expected.data());
        EXPECT_LT(qvs_scene::worst_table_difference(expected, call.tables[size_t(i)]), 0.05) << "sensor " << i;
    }
}

// Directions of four seams of a ring, each b side turned by its sensor's rotation: the solve
// must bring back every rotation relative to position 0, outliers and all, and a seam with
// too few matches drops out without taking the others along.
TEST(JointTuningSolve, RingOfSeamsGivesEveryRotation) {
    std::mt19937 rng(7);
    // Response: yaw, pitch, roll of each position about three fixed but skewed axes.
    std::vector<Eigen::Matrix3d> response(4);
    for (Eigen::Matrix3d& m : response) {
        m << random_unit(rng), random_unit(rng), random_unit(rng);
        m *= deg;
    }
    const Eigen::Vector3d truth[4] = {{0, 0, 0}, {0.4, -0.3, 0.5}, {-0.35, 0.45, -0.3}, {0.3, 0.3, 0.4}};
    auto make = [&](int a, int b, int count, double outliers) {
        qvs::seam_data s;
        s.pos_a = a;
        s.pos_b = b;
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < count; ++i) {
            const Eigen::Vector3d d = random_unit(rng);
            // The corrections turn what each sensor shows: sensor p shows d at R_p^-1 d.
            Eigen::Vector3d da = turn_matrix(response[size_t(a)] * truth[a]).transpose() * d;
            const Eigen::Vector3d db = turn_matrix(response[size_t(b)] * truth[b]).transpose() * d;
            if (u(rng) < outliers) da = turn_matrix(random_unit(rng) * 0.5 * deg) * da;
            s.matches.push_back({da, db});
        }
        return s;
    };
    struct {
        const char* name;
        std::vector<qvs::seam_data> seams;
        std::vector<bool> solved;
    } cases[] = {
        {"ring", {make(0, 1, 200, 0), make(1, 2, 200, 0), make(2, 3, 200, 0), make(3, 0, 200, 0)}, {1, 1, 1, 1}},
        {"outliers",
         {make(0, 1, 300, 0.2), make(1, 2, 300, 0.2), make(2, 3, 300, 0.2), make(3, 0, 300, 0.2)},
         {1, 1, 1, 1}},
        {"seam dropped", {make(0, 1, 200, 0), make(1, 2, 5, 0), make(2, 3, 200, 0), make(3, 0, 200, 0)}, {1, 1, 1, 1}},
        {"sensor cut off", {make(0, 1, 200, 0), make(1, 2, 5, 0), make(2, 3, 3, 0), make(3, 0, 200, 0)}, {1, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        const qvs::joint_solution sol = qvs::solve_seams(4, c.seams, response, 10);
        for (int p = 0; p < 4; ++p) {
            ASSERT_EQ(sol.solved[size_t(p)], c.solved[size_t(p)]) << c.name << " position " << p;
            // Second-order terms of the small-angle fit stay far below 0.005 degree here.
            const Eigen::Vector3d want = c.solved[size_t(p)] ? truth[p] : Eigen::Vector3d::Zero();
            EXPECT_LT((sol.delta[size_t(p)] - want).cwiseAbs().maxCoeff(), 0.005)
                << c.name << " position " << p << ": " << sol.delta[size_t(p)].transpose();
        }
        for (size_t s = 0; s < c.seams.size(); ++s)
            if (sol.seams[s].used) {
                EXPECT_GE(sol.seams[s].kept, int(0.75 * double(c.seams[s].matches.size())));
            }
    }
    // A single position: nothing to solve.
    const qvs::joint_solution one = qvs::solve_seams(1, {}, {Eigen::Matrix3d::Identity()}, 10);
    ASSERT_EQ(one.delta.size(), 1u);
    EXPECT_EQ(one.delta[0], Eigen::Vector3d::Zero());
}

// A scene off the stitching distance shifts every match along its baseline. With the sensors'
// centres the solve gives every mounting error back, on a sphere (one distance a seam, which it
// measures), in a room whose distance changes along every seam (each match its own depth), and
// along an open row where no ring cancels anything; taken at the stitching distance, the open
// row's parallax becomes turns.
TEST(JointTuningSolve, ParallaxIsNeverTakenForATurn) {
    auto sphere = [](double mm) { return [mm](const Eigen::Vector3d&) { return mm; }; };
    // Walls 3 m away, each faced square by a seam, reaching far above and below: along the seam
    // the distance changes as a turn about the vertical would move the matches.
    const auto walls = [](const Eigen::Vector3d& d) {
        double facing = 0;
        for (int k = 0; k < 4; ++k) {
            const double lon = (45.0 + 90.0 * k) * deg;
            facing = std::max(facing, d.dot(Eigen::Vector3d(std::sin(lon), 0, -std::cos(lon))));
        }
        return 3000 / facing;
    };
    struct {
        const char* name;
        int sensors;
        std::function<double(const Eigen::Vector3d&)> depth;
        double noise_deg;  // of each match
        bool one_distance;
        double within;  // degrees
    } cases[] = {
        // Taken at the stitching distance the solve is a first-order one; the passes take the rest.
        {"ring, sphere at the stitching distance", 4, sphere(4000), 0, true, 0.005},
        {"open row, sphere at the stitching distance", 3, sphere(4000), 0, true, 1e-4},
        {"ring, sphere at 2.5 m", 4, sphere(2500), 0, true, 1e-4},
        {"ring, sphere at 10 m", 4, sphere(10000), 0, true, 1e-4},
        {"open row, sphere at 10 m", 3, sphere(10000), 0, true, 1e-4},
        {"ring, room", 4, room_depth, 0, false, 1e-4},
        {"open row, walls faced square", 3, walls, 0, false, 1e-4},
        // The scatter of rendered matches: the free depths leave a turn about the vertical weakly
        // seen, and the deviations the solve reports say how weakly.
        {"ring, room, matches scattered", 4, room_depth, 0.012, false, 0.05},
    };
    const std::vector<Eigen::Vector3d> errors = {{0, 0, 0}, {0.3, -0.35, 0.4}, {-0.4, 0.3, -0.3}, {0.35, 0.4, 0.3}};
    for (const auto& c : cases) {
        std::mt19937 rng(11);
        const drawn_rig rig =
            drawn_seams::quarter_turn_rig(std::vector<Eigen::Vector3d>(errors.begin(), errors.begin() + c.sensors));
        // Yaw about the vertical, pitch and roll about two horizontal axes, in degrees.
        const std::vector<Eigen::Matrix3d> response(size_t(c.sensors), Eigen::Matrix3d::Identity() * deg);
        std::vector<qvs::seam_data> seams;
        const int seam_count = c.sensors == 4 ? 4 : c.sensors - 1;
        for (int s = 0; s < seam_count; ++s)
            seams.push_back(drawn_seam(rig, s, (s + 1) % c.sensors, 90.0 * s + 45, c.depth, c.noise_deg, rng));
        const qvs::seam_rig geometry{rig.centres, rig.stitch_mm};
        const qvs::joint_solution sol = qvs::solve_seams(c.sensors, seams, response, 10, {}, &geometry);
        // A closed ring at the stitching distance is solved as the scene lies there.
        const bool at_stitching = c.sensors == 4 && c.depth(Eigen::Vector3d::UnitZ()) == rig.stitch_mm;
        EXPECT_EQ(sol.summary.at_stitching_distance, at_stitching) << c.name;
        for (int p = 1; p < c.sensors; ++p) {
            const Eigen::Vector3d miss = (sol.delta[size_t(p)] - (errors[size_t(p)] - errors[0])).cwiseAbs();
            EXPECT_LT(miss.maxCoeff(), c.within)
                << c.name << " position " << p << ": " << sol.delta[size_t(p)].transpose();
            if (c.noise_deg > 0) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_LT(miss[k], 4 * sol.sigma_deg[size_t(p)][k] + 1e-4)
                        << c.name << " position " << p << " axis " << k << ": deviation "
                        << sol.sigma_deg[size_t(p)][k];
            }
        }
        for (size_t s = 0; s < seams.size(); ++s) {
            EXPECT_EQ(sol.seams[s].one_distance, c.one_distance) << c.name << " seam " << s;
            if (c.one_distance) {
                EXPECT_NEAR(sol.seams[s].distance_mm, c.depth(Eigen::Vector3d::UnitZ()),
                            0.01 * c.depth(Eigen::Vector3d::UnitZ()))
                    << c.name << " seam " << s;
            }
        }
        if (c.sensors == 3 && c.one_distance && c.depth(Eigen::Vector3d::UnitZ()) != rig.stitch_mm) {
            // The same matches taken at the stitching distance: half a degree of parallax per seam
            // turns the row.
            const qvs::joint_solution flat = qvs::solve_seams(c.sensors, seams, response, 10);
            EXPECT_FALSE(flat.summary.parallax);
            EXPECT_GT((flat.delta[2] - (errors[2] - errors[0])).cwiseAbs().maxCoeff(), 0.3)
                << flat.delta[2].transpose();
        }
    }
}

// Turns the matches do not pin down, each for its own cause; the failure line names that cause
// and advises only what helps it: a room seen by an open row through bands a degree wide leaves
// the turn about the vertical all but unseen by the free depths (a scene farther away helps, a
// larger scale would not); a far sphere seen through few matches, or through many but scattered
// ones, is not a matter of depth (a larger scale helps, a scene farther away would not); at the
// largest scale already, the line asks for more detail instead.
TEST(JointTuningSolve, RefusalsNameTheirCause) {
    const auto sphere = [](const Eigen::Vector3d&) { return 10000.0; };
    struct {
        const char* name;
        int sensors;
        bool room;
        double noise_deg, half_band_deg;
        int matches;
        double scale;
        std::vector<std::string> said, never;
    } cases[] = {
        {"open row, room, narrow bands",
         3,
         true,
         0.012,
         0.5,
         300,
         0.5,
         {"camera 2's turn cannot be told from the scene's depth at seam ",
          ", whose distance changes along it (the scene at ", "too near to measure; tune on a scene farther away"},
         {"raise the scale"}},
        {"ring, far sphere, few matches",
         4,
         false,
         0.1,
         10,
         40,
         0.25,
         {"too few matches to measure camera ", " on seam ", ": raise the scale"},
         {"farther away", "depth"}},
        {"ring, far sphere, scattered matches",
         4,
         false,
         0.6,
         10,
         400,
         0.25,
         {"the matches scatter too much to measure camera ", ": raise the scale"},
         {"farther away", "depth", "too few"}},
        {"ring, far sphere, few matches at the largest scale",
         4,
         false,
         0.1,
         10,
         40,
         1.0,
         {"too few matches to measure camera ", ": tune on a scene with more detail at that seam"},
         {"raise the scale", "farther away"}},
    };
    for (const auto& c : cases) {
        std::mt19937 rng(13);
        std::vector<Eigen::Vector3d> errors;
        for (int p = 0; p < c.sensors; ++p) errors.emplace_back(0.1 * p, -0.1 * p, 0.05 * p);
        const drawn_rig rig = drawn_seams::quarter_turn_rig(errors);
        std::vector<qvs::seam_data> seams;
        const int seam_count = c.sensors == 4 ? 4 : c.sensors - 1;
        for (int s = 0; s < seam_count; ++s) {
            const double middle = 90.0 * s + 45;
            seams.push_back(c.room ? drawn_seam(rig, s, (s + 1) % c.sensors, middle, room_depth, c.noise_deg, rng,
                                                c.half_band_deg, c.matches)
                                   : drawn_seam(rig, s, (s + 1) % c.sensors, middle, sphere, c.noise_deg, rng,
                                                c.half_band_deg, c.matches));
        }
        const qvs::seam_rig geometry{rig.centres, rig.stitch_mm};
        const std::vector<Eigen::Matrix3d> response(size_t(c.sensors), Eigen::Matrix3d::Identity() * deg);
        const qvs::joint_solution sol = qvs::solve_seams(c.sensors, seams, response, 10, {}, &geometry);
        ASSERT_TRUE(sol.summary.parallax) << c.name;
        double widest = 0;
        int widest_pos = -1;
        for (int p = 1; p < c.sensors; ++p)
            if (3 * sol.sigma_deg[size_t(p)].maxCoeff() > widest) {
                widest = 3 * sol.sigma_deg[size_t(p)].maxCoeff();
                widest_pos = p;
            }
        EXPECT_GT(widest, 0.05) << c.name;
        const std::string line =
            qvs::uncertain_turn_reason(seams, sol, response, geometry, widest_pos, widest_pos, widest, c.scale);
        std::printf("%s: %s\n", c.name, line.c_str());
        for (const std::string& s : c.said) EXPECT_NE(line.find(s), std::string::npos) << c.name << ": " << line;
        for (const std::string& s : c.never) EXPECT_EQ(line.find(s), std::string::npos) << c.name << ": " << line;
    }
}

// A seam matched wrongly (here its matches a degree off across the band, as a pattern matched a
// period off would be) disagrees with the rest of the ring: after the solve its residual lies far
// beyond its matches' own scatter, and it is dropped and named, the ring opened there still giving
// every turn; a ring whose seams agree loses none.
TEST(JointTuningSolve, SeamFarBeyondItsScatterIsDropped) {
    const std::vector<Eigen::Vector3d> errors = {{0, 0, 0}, {0.3, -0.35, 0.4}, {-0.4, 0.3, -0.3}, {0.35, 0.4, 0.3}};
    const drawn_rig rig = drawn_seams::quarter_turn_rig(errors);
    const auto sphere = [](const Eigen::Vector3d&) { return 10000.0; };
    const qvs::seam_rig geometry{rig.centres, rig.stitch_mm};
    const std::vector<Eigen::Matrix3d> response(4, Eigen::Matrix3d::Identity() * deg);
    for (const bool wrong : {false, true}) {
        std::mt19937 rng(17);
        std::vector<qvs::seam_data> seams;
        for (int s = 0; s < 4; ++s)
            seams.push_back(
                drawn_seam(rig, s, (s + 1) % 4, 90.0 * s + 45, sphere, 0.01, rng, 10, wrong && s == 2 ? 150 : 300));
        // Seam 2's matches (at 225 degree) a degree and a half off in height, up and down by turns, as a
        // pattern matched a period off either way: no turn of either sensor explains them.
        const Eigen::Vector3d across(std::cos(225 * deg), 0, std::sin(225 * deg));
        if (wrong)
            for (size_t i = 0; i < seams[2].matches.size(); ++i)
                seams[2].matches[i].a = turn_matrix(across * (i % 2 ? 1.5 : -1.5) * deg) * seams[2].matches[i].a;
        qvs::joint_solution sol = qvs::solve_seams(4, seams, response, 10, {}, &geometry);
        const std::vector<double> scatter(4, 0.015);
        const std::vector<std::string> dropped =
            qvs::drop_disagreeing_seams(4, seams, scatter, response, 10, {}, geometry, sol);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(dropped[size_t(s)].empty(), !(wrong && s == 2)) << "seam " << s << ": " << dropped[size_t(s)];
            EXPECT_EQ(sol.seams[size_t(s)].used, !(wrong && s == 2)) << "seam " << s;
        }
        if (wrong) {
            EXPECT_NE(dropped[2].find(" degree after the solve, far beyond its matches' scatter of 0.0150 degree"),
                      std::string::npos)
                << dropped[2];
        }
        for (int p = 1; p < 4; ++p)
            EXPECT_LT((sol.delta[size_t(p)] - (errors[size_t(p)] - errors[0])).cwiseAbs().maxCoeff(), 0.01)
                << (wrong ? "wrong seam" : "clean") << " position " << p << ": " << sol.delta[size_t(p)].transpose();
    }
}

// The solve's settings and what it says of its run: it ends once an iteration changes no angle
// by more than the limit (converged), or when the change stops shrinking above it (stalled),
// or after every iteration (capped); matches beyond the Huber corner counted as down-weighted.
TEST(JointTuningSolve, SummarySaysHowTheSolveEnded) {
    std::mt19937 rng(3);
    std::vector<Eigen::Matrix3d> response(3, Eigen::Matrix3d::Identity() * deg);
    std::vector<qvs::seam_data> seams;
    std::uniform_real_distribution<double> u(0, 1);
    for (int s = 0; s < 2; ++s) {
        qvs::seam_data sd;
        sd.pos_a = s;
        sd.pos_b = s + 1;
        for (int i = 0; i < 200; ++i) {
            const Eigen::Vector3d d = random_unit(rng);
            // One match in ten half a degree off.
            const Eigen::Vector3d off = i % 10 == 0 ? turn_matrix(random_unit(rng) * 0.5 * deg) * d : d;
            sd.matches.push_back({turn_matrix(Eigen::Vector3d(0, 0.2, 0) * deg * (s + 1)).transpose() * off,
                                  turn_matrix(Eigen::Vector3d(0, 0.2, 0) * deg * (s + 2)).transpose() * d});
        }
        seams.push_back(sd);
    }
    qvs::seam_solve_settings capped;
    capped.stop_change_deg = 0;
    capped.stall_iterations = 0;
    const qvs::joint_solution all = qvs::solve_seams(3, seams, response, 10, capped);
    EXPECT_EQ(all.summary.reason, qvs::seam_stop_reason::iteration_cap);
    EXPECT_EQ(all.summary.iterations, 12);
    EXPECT_EQ(all.summary.matches, 400);
    EXPECT_EQ(all.summary.kept, 360);
    EXPECT_EQ(all.summary.down_weighted, 40);
    EXPECT_NE(qvs::seam_summary_line(all.summary).find("iteration cap reached after 12 iterations"), std::string::npos)
        << qvs::seam_summary_line(all.summary);
    // The tuning's own settings: converged well before the cap, at the capped answer.
    const qvs::joint_solution stopped = qvs::solve_seams(3, seams, response, 10);
    EXPECT_EQ(stopped.summary.reason, qvs::seam_stop_reason::converged);
    EXPECT_LT(stopped.summary.iterations, 12);
    EXPECT_LT(stopped.summary.final_change_deg, 1e-4);
    EXPECT_NE(qvs::seam_summary_line(stopped.summary).find("Joint fine tuning solve: converged after "),
              std::string::npos)
        << qvs::seam_summary_line(stopped.summary);
    for (int p = 1; p < 3; ++p)
        EXPECT_LT((stopped.delta[size_t(p)] - all.delta[size_t(p)]).cwiseAbs().maxCoeff(), 2e-4) << "position " << p;
    // No limit to fall below: once the change no longer shrinks, the solve has stalled.
    qvs::seam_solve_settings no_limit;
    no_limit.stop_change_deg = 0;
    const qvs::joint_solution stalled = qvs::solve_seams(3, seams, response, 10, no_limit);
    EXPECT_EQ(stalled.summary.reason, qvs::seam_stop_reason::stalled);
    EXPECT_LT(stalled.summary.iterations, 12);
    EXPECT_NE(qvs::seam_summary_line(stalled.summary).find("stalled after "), std::string::npos);
    // Nothing to solve.
    const qvs::joint_solution none = qvs::solve_seams(1, {}, {Eigen::Matrix3d::Identity()}, 10);
    EXPECT_EQ(none.summary.reason, qvs::seam_stop_reason::nothing_to_solve);
    EXPECT_EQ(none.summary.iterations, 0);
}

// ---------------------------------------------------------------- rendered rigs

// The scene lies at the stitching distance, and every seam's parallax says so: a feature placed
// off where the rendering sampled it, one way in the sensor on the left of a seam and the other
// in the one on its right, would show the scene nearer.
TEST(JointTuningRig, ErrorFreeRigStaysPut) {
    const qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    const qvs_scene::joint_run r = qvs_scene::run_joint("joint_clean", pano, {});
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
    for (int i = 0; i < 4; ++i) EXPECT_LE(qvs_scene::largest(r.result.adjust[i]), 1) << "sensor " << i << "\n" << r.log;
    // Four seams: the ring closes.
    for (int s = 0; s < 4; ++s) {
        EXPECT_NE(r.log.find("seam " + std::to_string(s) + " (camera " + std::to_string(s) + " - camera " +
                             std::to_string((s + 1) % 4) + "): matches kept "),
                  std::string::npos)
            << r.log;
        const std::string key = "Joint fine tuning seam " + std::to_string(s) + ": scene at ";
        const size_t at = r.log.find(key);
        ASSERT_NE(at, std::string::npos) << r.log;
        const double metres = std::atof(r.log.c_str() + at + key.size());
        std::printf("seam %d: scene at %.2f m (truth %.2f m)\n", s, metres, double(pano.stitch_distance));
        EXPECT_NEAR(metres, pano.stitch_distance, 0.01 * pano.stitch_distance) << r.log;
    }
}

TEST(JointTuningRig, KnownTurnsComeBackOnEveryAxis) {
    const qvs_scene::turns_t errors = {{0, 0, 0}, {30, -40, 50}, {-50, 35, -30}, {40, 50, 40}};
    const qvs_scene::joint_run r = qvs_scene::run_joint("joint_turns", qvs_scene::small_rig(), errors);
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
    EXPECT_LE(qvs_scene::worst_residual(r.result, errors, 4), 3) << r.log;
    EXPECT_NE(r.log.find("passes 2"), std::string::npos) << r.log;
    // Each pass's solve says how it ended; a closed ring at the stitching distance is solved there.
    EXPECT_NE(r.log.find("Joint fine tuning solve: converged after "), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Joint fine tuning solve: iteration cap reached"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("; scene at the stitching distance\n"), std::string::npos) << r.log;
}

// The seam between sensors 1 and 2 looks at a blank wall: it drops out, and the ring opened
// there still gives every sensor.
TEST(JointTuningRig, SeamWithoutTextureDropsOut) {
    const qvs_scene::turns_t errors = {{0, 0, 0}, {30, -40, 30}, {-40, 30, -40}, {40, 30, 30}};
    qvs_scene::joint_rig_options options;
    options.blank_longitude = 0;  // panorama longitude of the seam between sensors 1 and 2
    const qvs_scene::joint_run r = qvs_scene::run_joint("joint_blank", qvs_scene::small_rig(), errors, options);
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
    EXPECT_NE(r.log.find("seam 1 (camera 1 - camera 2): too few matches"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("no seam left"), std::string::npos) << r.log;
    EXPECT_LE(qvs_scene::worst_residual(r.result, errors, 4), 5) << r.log;
}

// Three sensors over 270 degrees: the panorama does not wrap, so there is no closing seam; the
// last sensor has a single seam and is still found.
TEST(JointTuningRig, OpenPanoramaOfThreeSensors) {
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.sensors = 3;
    pano.fov_x = 27000;
    const qvs_scene::turns_t errors = {{0, 0, 0}, {40, -30, 30}, {-30, 40, -40}};
    const qvs_scene::joint_run r = qvs_scene::run_joint("joint_open", pano, errors);
    ASSERT_EQ(r.result.code, qvs::exported_code(qvs::tuning_code::ok)) << r.log;
    EXPECT_NE(r.log.find("seam 1 (camera 1 - camera 2): matches kept"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("seam 2"), std::string::npos) << r.log;
    EXPECT_LE(qvs_scene::worst_residual(r.result, errors, 3), 5) << r.log;
}

// One sensor: no seam, zero corrections, and the tables are still made.
TEST(JointTuningRig, OneSensorGivesZeros) {
    qvs_scene::panorama_setup pano = qvs_scene::small_rig();
    pano.sensors = 1;
    const fs::path folder = fs::current_path() / "joint_one";
    fs::create_directories(folder);
    qvs_scene::write_calibration(folder.string(), qvs_scene::make_rig(pano));
    qvs_scene::rig_call call;
    qvs_scene::prepare_rig_call(call, folder.string(), pano, 0.25);
    call.output.stAdjust[0] = {7, 7, 7};
    testing::internal::CaptureStdout();
    const int code = ZN_QVS_AutoFineTuningJoint(&call.config, &call.output);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, qvs::exported_code(qvs::tuning_code::ok)) << log;
    EXPECT_EQ(call.output.stAdjust[0].s32Yaw, 0);
    EXPECT_EQ(call.output.stAdjust[0].s32Pitch, 0);
    EXPECT_EQ(call.output.stAdjust[0].s32Roll, 0);
    EXPECT_NE(call.tables[0][QVS_LUT_WORDS / 2], 0u);
    EXPECT_NE(log.find("one camera"), std::string::npos) << log;
}

// The export has C linkage: callers find it by its plain name.
TEST(JointTuningRig, ExportHasItsPlainName) { EXPECT_NE(dlsym(RTLD_DEFAULT, "ZN_QVS_AutoFineTuningJoint"), nullptr); }

TEST(JointTuningRig, MissingRecordsAreRefused) {
    znQVS_AUTO_FT_OUTPUT out{};
    znQVS_AUTO_FT_CONFIG config{};
    testing::internal::CaptureStdout();
    const int missing = qvs::exported_code(qvs::tuning_code::missing_record);
    EXPECT_EQ(ZN_QVS_AutoFineTuningJoint(nullptr, &out), missing);
    EXPECT_EQ(ZN_QVS_AutoFineTuningJoint(&config, nullptr), missing);
    // Not a calibration the tuning takes.
    EXPECT_EQ(ZN_QVS_AutoFineTuningJoint(&config, &out), qvs::exported_code(qvs::tuning_code::rejected_config));
    testing::internal::GetCapturedStdout();
}
