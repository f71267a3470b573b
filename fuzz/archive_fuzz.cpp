// The picture archive: the header check, and for what it passes, the real
// unpacking into a scratch folder, its inspection and removal. What the check
// passed holds no link, nothing lands outside the scratch folder, and the
// scratch folder always goes.
#include "fuzz_target.h"

#include "archive_check.h"
#include "os/files.h"
#include "os/process.h"
#include "raw_tar.h"
#include "tar_writer.h"

#include <filesystem>

std::vector<std::string> fuzz_seeds() {
    using qvs::emulator::tar_member;
    std::vector<tar_member> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back({tar_member::regular, "qvs_chan_" + std::to_string(i) + ".jpg", "picture", ""});
    auto with_folder = pictures;
    with_folder.push_back({tar_member::folder, "sub/", "", ""});
    with_folder.push_back({tar_member::regular, "sub/a.jpg", "x", ""});
    return {
        qvs::emulator::build_tar(pictures),
        qvs::emulator::build_tar(with_folder),
        qvs::emulator::build_tar({{tar_member::symlink, "qvs_chan_0.jpg", "", "/etc/hostname"}}),
        qvs::emulator::build_tar({{tar_member::regular, "../x.jpg", "x", ""}}),
        qvs::emulator::build_tar({}),
        // An extended header whose record length reads as negative once hung the check.
        raw_tar::pax("1-1 x") + raw_tar::file("a.jpg", "x") + raw_tar::end(),
        raw_tar::pax(raw_tar::pax_record("size", "0")) + raw_tar::file("qvs_chan_0.jpg", std::string(512, 'x')) +
            raw_tar::end(),
        raw_tar::pax(raw_tar::pax_record("path", "qvs_chan_1.jpg") + raw_tar::pax_record("mtime", "1.5")) +
            raw_tar::file("a", "x") + raw_tar::end(),
        // Read one way by a naive check and another by tar, or trouble once unpacked.
        raw_tar::hostile::stacked_extended_headers("/etc"),
        raw_tar::hostile::extended_path_with_a_zero(),
        raw_tar::hostile::lzma_signature(),
        raw_tar::hostile::link_named_with_a_line_break(),
        raw_tar::hostile::name_past_the_path_limit(),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    fuzz_work_folder();
    const std::string archive(reinterpret_cast<const char*>(data), size);
    const ArchiveCheck check = CheckArchiveBytes(archive);
    if (!check.safe) return 0;
    // What passed the check is unpacked by the real archiver, as the workstation does it.
    qvs::os::write_file("qvs.tar", archive);
    std::string scratch = "unpack_XXXXXX";
    FUZZ_CHECK(::mkdtemp(scratch.data()) != nullptr);
    qvs::os::run_program(
        {"tar", "xf", "qvs.tar", "-C", scratch, "--no-same-owner", "--no-same-permissions", "--no-overwrite-dir"},
        10000);
    // The header check reads headers as the archiver does: what it passed unpacks to plain files
    // and folders only (the inspection stays the guard; this keeps the first filter honest).
    const UnpackedFolder landed = InspectUnpackedFolder(scratch);
    if (!landed.safe) std::fprintf(stderr, "landed: %s\n", landed.refused_member.c_str());
    FUZZ_CHECK(landed.safe);
    FUZZ_CHECK(RemoveFolderTree(scratch));
    // Only the archive is left in the work folder: nothing escaped the scratch folder.
    const auto left = qvs::os::list_folder(".");
    FUZZ_CHECK(left.size() == 1 && left[0].name == "qvs.tar");
    return 0;
}
