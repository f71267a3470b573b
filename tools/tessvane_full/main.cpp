// Stand-in for the stitching-test program "tessvane_full". It takes no arguments and works in its
// working folder: reads "file/work_mode.txt" and the pictures "file/original<k>.jpg" present,
// writes "file/pano.jpg" (the pictures side by side), "file/pano_result.txt" (the verdict) and
// one "file/test_<k>.tar.gz" per picture.
//
// Knobs for tests, read from "tessvane_full.knobs" in the working folder, one "key=value" a line:
//   verdict=<text>       first line of the verdict file (default 0)
//   omit=<name>,...      outputs not written: pano, verdict, test_<k>
//   exit=<code>          exit code (default 0)
//   delay_ms=<n>         pause before the outputs are written
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tar_writer.h"

namespace {

std::string read_all(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_all(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

std::uint32_t crc32(const std::string& data) {
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// A gzip member holding the data in stored (uncompressed) deflate blocks.
std::string gzip_stored(const std::string& data) {
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xff));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xff));
        out.push_back(static_cast<char>((~n >> 8) & 0xff));
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    put32(out, crc32(data));
    put32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

std::map<std::string, std::string> read_knobs() {
    std::map<std::string, std::string> knobs;
    std::ifstream in("tessvane_full.knobs");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos) knobs[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return knobs;
}

}  // namespace

int main() {
    auto knobs = read_knobs();
    std::set<std::string> omit;
    {
        std::stringstream s(knobs["omit"]);
        std::string name;
        while (std::getline(s, name, ',')) omit.insert(name);
    }
    if (!knobs["delay_ms"].empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(knobs["delay_ms"].c_str())));

    bool ok = false;
    std::string mode = read_all("file/work_mode.txt", ok);
    if (!ok) mode = "(none)\n";

    // The pictures present: original0 .. original7.
    std::vector<cv::Mat> pictures;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "file/original" + std::to_string(k) + ".jpg";
        bool present = false;
        const std::string jpeg = read_all(name, present);
        if (!present) continue;
        cv::Mat pic = cv::imread(name, cv::IMREAD_COLOR);
        if (pic.empty()) continue;
        pictures.push_back(pic);
        const std::string archive = "test_" + std::to_string(k);
        if (omit.count(archive)) continue;
        std::vector<qvs::emulator::tar_member> members(2);
        members[0].name = "work_mode.txt";
        members[0].content = mode;
        members[1].name = "original" + std::to_string(k) + ".jpg";
        members[1].content = jpeg;
        write_all("file/" + archive + ".tar.gz", gzip_stored(qvs::emulator::build_tar(members)));
    }
    if (!pictures.empty() && !omit.count("pano")) {
        const int h = pictures.front().rows;
        std::vector<cv::Mat> row;
        for (const cv::Mat& p : pictures) {
            cv::Mat scaled;
            cv::resize(p, scaled, {std::max(1, p.cols * h / std::max(1, p.rows)), h});
            row.push_back(scaled);
        }
        cv::Mat pano;
        cv::hconcat(row, pano);
        cv::imwrite("file/pano.jpg", pano);
    }
    if (!omit.count("verdict")) {
        const auto v = knobs.find("verdict");
        write_all("file/pano_result.txt", (v == knobs.end() ? std::string("0") : v->second) + "\n");
    }
    return knobs["exit"].empty() ? 0 : std::atoi(knobs["exit"].c_str());
}
