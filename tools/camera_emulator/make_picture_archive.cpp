// Writes the emulator's default picture archive once per build, so that emulators read it instead
// of making four full-size pictures at their first download.
#include <cstdio>
#include <fstream>
#include <string>

#include "camera_emulator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_archive FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string part = path + ".part";
    const std::string archive = qvs::emulator::camera_emulator::make_default_picture_archive();
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out.write(archive.data(), static_cast<std::streamsize>(archive.size())) || !out.flush()) {
            std::fprintf(stderr, "make_picture_archive: cannot write %s\n", part.c_str());
            return 1;
        }
    }
    // Readers see the whole archive or none.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::perror("make_picture_archive: rename");
        return 1;
    }
    return 0;
}
