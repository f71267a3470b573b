// The demo's panorama: pictures of the synthetic rig drawn back through cube tables made by the
// rig's own projection must give the scene itself; a sensor turned off its table must not.
#include "panorama_blend.h"
#include "scene_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Mean absolute difference per channel between the panorama and the scene seen from the rig's
// centre, over the textured band (latitudes within 45 degrees).
double difference_from_scene(const qvs_scene::panorama_setup& pano, const qvs_scene::scene& sc,
                             const cv::Mat& panorama) {
    const auto m = qvs_scene::panorama_rotation(pano);
    const double pi = 3.141592653589793;
    double sum = 0;
    long count = 0;
    for (int y = 0; y < panorama.rows; ++y) {
        const double lat = ((y + 0.5) / panorama.rows - 0.5) * pano.fov_y / 100.0;
        if (std::fabs(lat) > 45) continue;
        for (int x = 0; x < panorama.cols; ++x) {
            const double lon = ((x + 0.5) / panorama.cols - 0.5) * pano.fov_x / 100.0;
            const double a = lon * pi / 180, b = lat * pi / 180;
            const qvs_scene::vec3 q{std::cos(b) * std::sin(a), -std::sin(b), -std::cos(b) * std::cos(a)};
            qvs_scene::vec3 d{0, 0, 0};
            for (size_t j = 0; j < 3; ++j)
                for (size_t k = 0; k < 3; ++k) d[j] += m[j][k] * q[k];
            const cv::Vec3b want = qvs_scene::scene_colour(sc, {0, 0, 0}, d);
            const cv::Vec3b got = panorama.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) sum += std::abs(int(want[c]) - int(got[c]));
            count += 3;
        }
    }
    return sum / double(count);
}

TEST(PanoramaBlend, RigPicturesThroughTheirTablesGiveTheScene) {
    qvs_scene::panorama_setup pano;
    pano.sensor_shrink = 4;
    const qvs_scene::scene sc = qvs_scene::make_scene(pano);
    const std::vector<qvs_scene::fisheye_sensor> rig = qvs_scene::make_rig(pano);
    std::vector<cv::Mat> pictures;
    std::vector<std::vector<uint64_t>> tables(rig.size(), std::vector<uint64_t>(1024 * 512));
    std::vector<const uint64_t*> table_pointers;
    for (size_t i = 0; i < rig.size(); ++i) {
        pictures.push_back(qvs_scene::render_sensor(rig[i], sc));
        qvs_scene::make_cube_table(rig[i], pano.stitch_distance, 0, tables[i].data());
        table_pointers.push_back(tables[i].data());
    }
    const int width = 1020, height = 452;
    const cv::Mat aligned = qvs_scene::blend_panorama(pano, pictures, table_pointers, 0, width, height);
    ASSERT_EQ(aligned.size(), cv::Size(width, height));
    const double aligned_error = difference_from_scene(pano, sc, aligned);

    // Sensor 2 turned by a degree while its table stays: its part of the panorama moves.
    pictures[2] = qvs_scene::render_sensor(qvs_scene::turned(rig[2], 100, 0), sc);
    const double turned_error =
        difference_from_scene(pano, sc, qvs_scene::blend_panorama(pano, pictures, table_pointers, 0, width, height));

    EXPECT_LT(aligned_error, 4.0);
    EXPECT_GT(turned_error, aligned_error + 6.0);
}

}  // namespace
