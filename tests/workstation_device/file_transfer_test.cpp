#include "archive_check.h"
#include "file_transfer.h"

#include "device_fixture.h"
#include "raw_tar.h"
#include "tar_writer.h"
#include "ui_string_table.h"
#include "crafted_jpeg.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvs::emulator::fault;
using qvs::emulator::tar_member;
using qvs::emulator::transfer_step;
using Transfers = Workstation;

std::string read_text(const std::string& path) {
    std::string s;
    qvs::os::read_file(path, s);
    return s;
}

struct sequence_case {
    std::vector<transfer_step> script;
    bool ok;
    std::vector<std::string> log;
    std::string message;
};

TEST_F(Transfers, UploadStateSequences) {
    qvs::os::write_file("project.pto", "# script file for ptStitcher created by ptGui\n");
    const sequence_case cases[] = {
        {{{2, 10}, {2, 60}, {1, 100}},
         true,
         {"In uploading,progress:10", "In uploading,progress:60", "Upload successfully"},
         "Upload successfully"},
        {{{2, 10}, {2, 60}, {3, 60}},
         false,
         {"In uploading,progress:10", "In uploading,progress:60", "Upload failed"},
         "Upload failed"},
        {{{2, 40}, {3, 40}}, false, {"In uploading,progress:40", "Upload failed"}, "Upload failed"},
        {{{4, 100}}, true, {"Upload successfully"}, "Upload successfully"},
        {{{4, 40}}, false, {"Network disconnect, status unknown"}, "Network disconnect, status unknown"},
        {{{5, 0}, {5, 0}, {1, 100}}, true, {"Upload successfully"}, "Upload successfully"},
        // A state the program does not know fails the upload; the log has nothing to say of it.
        {{{9, 0}}, false, {}, "Upload failed"},
    };
    for (const auto& c : cases) {
        emu_.set_transfer_script(47, c.script);
        emu_.clear_calls();
        clear_log();
        sleeps_.clear();
        std::string message;
        EXPECT_EQ(UploadFileToDevice(g_DeviceSession.lLoginID, 47, "project.pto", message), c.ok) << c.message;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(log_lines(), c.log) << c.message;
        EXPECT_EQ(emu_.count_calls("upload_close"), 1u) << "closed exactly once";
        // Every "in progress" and every "wait" poll pauses before the next one.
        std::size_t pauses = 0;
        for (const auto& s : c.script) pauses += (s.state == 2 || s.state == 5) && &s != &c.script.back();
        EXPECT_EQ(sleeps().size(), pauses) << c.message;
    }
    EXPECT_EQ(emu_.uploaded_content(47), "# script file for ptStitcher created by ptGui\n");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Transfers, UploadLocalChecksAndRefusedStart) {
    std::string message = "unchanged";
    const int language = g_nLanguage;
    g_nLanguage = 1;  // the box texts come from the program's text table
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 48, "missing.cal", message));
    qvs::os::write_file("empty.cal", "");
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 48, "empty.cal", message));
    // A folder is no file to upload, though the system lets it be opened for reading.
    qvs::os::create_folders("folder.cal");
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 48, "folder.cal", message));
    g_nLanguage = language;
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{"Opening uploaded file failed or no such file.", "The uploaded file is empty.",
                                        "Opening uploaded file failed or no such file."}));
    EXPECT_EQ(emu_.count_calls("upload_start"), 0u);
    EXPECT_EQ(message, "unchanged");

    qvs::os::create_folders("qvsfile");
    qvs::os::write_file("qvsfile/fac_out.cal", "calibration");
    emu_.inject_fault("upload_start", fault{fault::error, 12, 1});
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 48, "qvsfile\\fac_out.cal", message));
    // The call's line goes to the debugger's output only; the caller's box takes the reason.
    EXPECT_EQ(message, "Upload failed");
    EXPECT_EQ(TransferFailureText(), "The camera refused the request: The device refused the request. (error code 12)");
    EXPECT_EQ(emu_.count_calls("upload_state"), 0u);

    // A connection lost while polling ends the upload as a failure.
    emu_.set_transfer_script(48, {{2, 5}});
    emu_.inject_fault("upload_state", fault{fault::drop, 0, -1});
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 48, "qvsfile\\fac_out.cal", message));
    EXPECT_EQ(emu_.uploaded_content(48), "");
}

TEST_F(Transfers, DownloadStateSequences) {
    emu_.set_download_content(30, "model text\r\n");
    const sequence_case cases[] = {
        {{{2, 10}, {2, 60}, {1, 100}},
         true,
         {"DownloadFile [qvsfile/model.cal] [30] Begin.", "In Downloading,progress:10", "In Downloading,progress:60",
          "Download successfully"},
         "Download successfully"},
        {{{2, 30}, {3, 30}},
         false,
         {"DownloadFile [qvsfile/model.cal] [30] Begin.", "In Downloading,progress:30", "Download failed"},
         "Download failed"},
        {{{4, 100}},
         true,
         {"DownloadFile [qvsfile/model.cal] [30] Begin.", "[4] Download successfully"},
         "[4] Download successfully"},
        {{{4, 40}},
         false,
         {"DownloadFile [qvsfile/model.cal] [30] Begin.", "Network disconnect, status unknown"},
         "Network disconnect, status unknown"},
        {{{2, 50}, {5, 50}},
         false,
         {"DownloadFile [qvsfile/model.cal] [30] Begin.", "In Downloading,progress:50"},
         "Download failed"},
        {{{11, 0}}, false, {"DownloadFile [qvsfile/model.cal] [30] Begin."}, "Download failed"},
    };
    for (const auto& c : cases) {
        qvs::os::delete_file("qvsfile/model.cal");
        emu_.set_transfer_script(30, c.script);
        emu_.clear_calls();
        clear_log();
        std::string message;
        EXPECT_EQ(DownloadFileFromDevice(g_DeviceSession.lLoginID, 30, "qvsfile/model.cal", message), c.ok)
            << c.message;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(log_lines(), c.log) << c.message;
        EXPECT_EQ(emu_.count_calls("download_stop"), 1u) << "stopped exactly once, also after success";
        EXPECT_EQ(read_text("qvsfile/model.cal"), c.ok ? "model text\r\n" : "") << c.message;
    }
}

TEST_F(Transfers, DownloadRefusedAtItsStart) {
    emu_.inject_fault("download_start", fault{fault::error, 12, 1});
    std::string message;
    EXPECT_FALSE(DownloadFileFromDevice(g_DeviceSession.lLoginID, 33, "qvsfile/qvs.tar", message));
    EXPECT_EQ(message, "Download failed");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"DownloadFile [33] FAIL.12,The device refused the request."});
    EXPECT_EQ(emu_.count_calls("download_state"), 0u);
}

// What a transfer leaves for its caller's box is in the window's language, whatever state ends it;
// the run log keeps the camera's states in its own English lines. A state the program does not know
// is a failure that says so, never the start's or the last progress's text.
TEST_F(Transfers, WhatTheCallerShowsIsInTheWindowsLanguage) {
    emu_.set_download_content(30, "model text\r\n");
    struct shown_case {
        int language;
        std::vector<transfer_step> script;
        std::string log_tail, message, failure;
    } cases[] = {
        {0, {{2, 30}, {3, 30}}, "Download failed", "下载失败", ""},
        {0, {{2, 20}, {4, 20}}, "Network disconnect, status unknown", "网络断开，状态未知", ""},
        {0,
         {{2, 50}, {7, 50}},
         "In Downloading,progress:50",
         "下载失败",
         "摄像机以本程序未知的传输状态（7）结束了传输。"},
        {1,
         {{2, 50}, {7, 50}},
         "In Downloading,progress:50",
         "Download failed",
         "The camera ended the transfer in a state this program does not know (7)."},
        {0, {{1, 100}}, "Download successfully", "下载成功", ""},
    };
    const int language = g_nLanguage;
    for (const shown_case& c : cases) {
        SCOPED_TRACE(c.message);
        g_nLanguage = c.language;
        emu_.set_transfer_script(30, c.script);
        clear_log();
        std::string message;
        DownloadFileFromDevice(g_DeviceSession.lLoginID, 30, "qvsfile/model.cal", message);
        g_nLanguage = language;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(TransferFailureText(), c.failure);
        ASSERT_FALSE(log_lines().empty());
        EXPECT_EQ(log_lines().back(), c.log_tail);
    }
    // An upload's progress the same way.
    qvs::os::write_file("project.pto", "# script file for ptStitcher created by ptGui\n");
    emu_.set_transfer_script(47, {{2, 40}, {7, 40}});
    g_nLanguage = 0;
    std::string message;
    EXPECT_FALSE(UploadFileToDevice(g_DeviceSession.lLoginID, 47, "project.pto", message));
    g_nLanguage = language;
    EXPECT_EQ(message, "上传失败");
    EXPECT_EQ(TransferFailureText(), "摄像机以本程序未知的传输状态（7）结束了传输。");
}

class Archive : public Workstation {
protected:
    void SetUp() override {
        Workstation::SetUp();
        qvs::os::create_folders("qvsfile/tmp");
    }
    // Puts an archive on the camera and downloads it as the workers do.
    void fetch(const std::string& archive) {
        emu_.set_download_content(33, archive);
        std::string message;
        ASSERT_TRUE(DownloadFileFromDevice(g_DeviceSession.lLoginID, 33, "qvsfile/qvs.tar", message));
    }
    static std::vector<tar_member> pictures() {
        std::vector<tar_member> m;
        for (int i = 0; i < 4; ++i)
            m.push_back(
                {tar_member::regular, "qvs_chan_" + std::to_string(i) + ".jpg", "picture " + std::to_string(i), ""});
        return m;
    }
};

TEST_F(Archive, CameraArchiveUnpacksIntoTheFourSensorPictures) {
    fetch(qvs::emulator::camera_emulator::default_picture_archive());
    ASSERT_TRUE(ExtractCapturedPictures());
    for (int i = 0; i < 4; ++i) {
        const std::string pic = "qvsfile/camera_" + std::to_string(i) + ".jpg";
        const cv::Mat img = cv::imread(pic);
        EXPECT_EQ(img.cols, 3840) << pic;
        EXPECT_EQ(img.rows, 2160) << pic;
        EXPECT_EQ(read_text(pic), read_text("qvsfile/tmp/qvs_chan_" + std::to_string(i) + ".jpg"));
    }
    EXPECT_EQ(log_lines().back(), "Exit code = 0");
    EXPECT_EQ(sleeps().back(), 500);
}

TEST_F(Archive, HostileArchivesWriteNothingOutsideTheirFolder) {
    temp_folder outside;
    qvs::os::write_file(outside / "secret.txt", "secret");
    const std::string escape_name = "escape_" + std::to_string(::getpid()) + ".txt";
    struct Case {
        const char* what;
        std::vector<tar_member> extra;
    } cases[] = {
        {"dot-dot member", {{tar_member::regular, "../../" + escape_name, "x", ""}}},
        {"absolute member", {{tar_member::regular, outside / "abs.txt", "x", ""}}},
        {"symlink to a file", {{tar_member::symlink, "qvs_chan_9.jpg", "", outside / "secret.txt"}}},
        {"symlink folder then a file through it",
         {{tar_member::symlink, "d", "", outside.path()}, {tar_member::regular, "d/through.txt", "x", ""}}},
    };
    for (const Case& c : cases) {
        auto members = pictures();
        members.insert(members.begin() + 1, c.extra.begin(), c.extra.end());
        qvs::os::write_file("qvsfile/camera_0.jpg", "old");
        fetch(qvs::emulator::build_tar(members));
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        EXPECT_EQ(read_text("qvsfile/camera_0.jpg"), "old") << c.what;
        EXPECT_FALSE(qvs::os::file_exists("../" + escape_name)) << c.what;
        EXPECT_FALSE(qvs::os::file_exists(escape_name)) << c.what;
        EXPECT_EQ(qvs::os::list_folder(outside.path()).size(), 1u) << c.what;
        EXPECT_EQ(read_text(outside / "secret.txt"), "secret") << c.what;
        EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty()) << c.what;
    }
    EXPECT_EQ(log_lines().back().rfind("Archive member [", 0), 0u);
}

// A capture is a picture of every sensor: an archive short of one (none at all, as an archive of
// only its end blocks; a picture that is a folder or an empty file) is no capture. It fails with
// the line that says how many came, and the last capture's pictures stay as they were.
TEST_F(Archive, AnArchiveShortOfASensorPictureIsNoCapture) {
    auto folder_picture = pictures();
    folder_picture[2] = {tar_member::folder, "qvs_chan_2.jpg", "", ""};
    auto empty_picture = pictures();
    empty_picture[1].content.clear();
    auto three = pictures();
    three.pop_back();
    struct Case {
        const char* what;
        std::string archive;
        int pictures;
    } cases[] = {
        {"10240 zero bytes", std::string(10240, '\0'), 0},
        {"a picture that is a folder", qvs::emulator::build_tar(folder_picture), 3},
        {"an empty picture", qvs::emulator::build_tar(empty_picture), 3},
        {"three pictures", qvs::emulator::build_tar(three), 3},
    };
    const int language = g_nLanguage;
    g_nLanguage = 1;
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) {
            qvs::os::write_file("qvsfile/camera_" + std::to_string(i) + ".jpg", "old " + std::to_string(i));
            qvs::os::write_file("qvsfile/tmp/qvs_chan_" + std::to_string(i) + ".jpg", "old " + std::to_string(i));
        }
        fetch(c.archive);
        clear_log();
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        EXPECT_EQ(ExtractionFailureText(), "The picture archive holds " + std::to_string(c.pictures) +
                                               " of the 4 sensor pictures: the pictures of the last capture stay.")
            << c.what;
        EXPECT_EQ(log_lines().back(),
                  "Archive qvsfile/qvs.tar holds " + std::to_string(c.pictures) + " of the 4 sensor pictures.")
            << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "old " + std::to_string(i)) << c.what;
            EXPECT_EQ(read_text("qvsfile/tmp/qvs_chan_" + std::to_string(i) + ".jpg"), "old " + std::to_string(i))
                << c.what;
        }
        EXPECT_EQ(qvs::os::list_folder("qvsfile/tmp").size(), 4u) << c.what << ": the scratch folder stays";
    }
    g_nLanguage = language;
    // A whole set replaces the last one, and the failure line goes with the next success.
    fetch(qvs::emulator::build_tar(pictures()));
    ASSERT_TRUE(ExtractCapturedPictures());
    EXPECT_EQ(ExtractionFailureText(), "");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "picture " + std::to_string(i));
}

// An archive larger than any capture's (here a sparse file one byte past the bound, another
// writer's in the folder) is refused from its size: nothing of it is read and tar never runs.
TEST_F(Archive, AnArchiveLargerThanACaptureIsRefusedBeforeItIsRead) {
    for (int i = 0; i < 4; ++i) qvs::os::write_file("qvsfile/camera_" + std::to_string(i) + ".jpg", "old");
    qvs::os::delete_file("qvsfile/qvs.tar");
    const int fd = ::open("qvsfile/qvs.tar", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLargestArchive + 1)), 0);
    ::close(fd);
    const ArchiveCheck check = CheckArchiveMembers("qvsfile/qvs.tar");
    EXPECT_TRUE(check.archive_too_large);
    EXPECT_EQ(check.archive_size, kLargestArchive + 1);
    EXPECT_FALSE(check.readable);
    clear_log();
    EXPECT_FALSE(ExtractCapturedPictures());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Archive qvsfile/qvs.tar refused: its 269484033 bytes are more "
                                                    "than a capture's archive may be."});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "old");
    qvs::os::delete_file("qvsfile/qvs.tar");
}

// An archiver that hangs is stopped at its deadline and fails the capture, as a request to the
// camera that hangs does; the last capture's pictures stay.
TEST_F(Archive, AnArchiverPastItsDeadlineIsStopped) {
    fetch(qvs::emulator::build_tar(pictures()));
    std::ofstream("stalling.sh") << "#!/bin/sh\nexec sleep 20\n";
    ::chmod("stalling.sh", 0755);
    for (int i = 0; i < 4; ++i) qvs::os::write_file("qvsfile/camera_" + std::to_string(i) + ".jpg", "old");
    SetArchiverProgram("./stalling.sh");
    SetArchiverDeadline(200);
    clear_log();
    EXPECT_FALSE(ExtractCapturedPictures());
    SetArchiverDeadline(0);
    SetArchiverProgram("");
    EXPECT_EQ(GetArchiverDeadline(), kDefaultArchiverDeadlineMs);
    EXPECT_EQ(log_lines().back(), "./stalling.sh did not finish within 200 ms and was stopped.");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "old");
    EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty());
}

TEST_F(Archive, ArchiverFailureKeepsTheOldPictures) {
    fetch(qvs::emulator::build_tar(pictures()));
    std::ofstream("fail.sh") << "#!/bin/sh\nexit 2\n";
    ::chmod("fail.sh", 0755);
    for (int i = 0; i < 4; ++i) qvs::os::write_file("qvsfile/camera_" + std::to_string(i) + ".jpg", "old");
    SetArchiverProgram("./fail.sh");
    EXPECT_FALSE(ExtractCapturedPictures());
    SetArchiverProgram("");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "old");
    EXPECT_EQ(log_lines().back(), "Exit code = 2");

    // Without an archive, or with a fifo in its place, nothing is unpacked and nothing waits.
    qvs::os::delete_file("qvsfile/qvs.tar");
    EXPECT_FALSE(ExtractCapturedPictures());
    EXPECT_EQ(log_lines().back(), "Archive qvsfile/qvs.tar cannot be opened as a file.");
    ASSERT_EQ(::mkfifo("qvsfile/qvs.tar", 0600), 0);
    EXPECT_FALSE(ExtractCapturedPictures());
    EXPECT_EQ(log_lines().back(), "Archive qvsfile/qvs.tar cannot be opened as a file.");
    qvs::os::delete_file("qvsfile/qvs.tar");
    // A file that is not a tar archive is refused before unpacking.
    qvs::os::write_file("qvsfile/qvs.tar", std::string(700, 'z'));
    EXPECT_FALSE(ExtractCapturedPictures());
    EXPECT_EQ(log_lines().back(), "Archive qvsfile/qvs.tar is not a readable tar archive.");
}

// The archive is checked and unpacked as one open file: another writer renaming its own archive
// over "qvsfile/qvs.tar" between the check and the unpacking (here as the archiver starts) does not
// change what is unpacked. The other archive holds other pictures behind more folders than the
// check allows.
TEST_F(Archive, AnArchiveRenamedOverItsPathIsNeverWhatTarUnpacks) {
    fetch(qvs::emulator::build_tar(pictures()));
    std::vector<tar_member> other;
    for (int i = 0; i < 4; ++i)
        other.push_back({tar_member::regular, "qvs_chan_" + std::to_string(i) + ".jpg", "swapped", ""});
    for (int i = 0; i < 100; ++i) other.push_back({tar_member::folder, "f" + std::to_string(i) + "/", "", ""});
    ASSERT_TRUE(qvs::os::write_file("other.tar", qvs::emulator::build_tar(other)));
    std::ofstream("swapping.sh") << "#!/bin/sh\n"
                                    "mv other.tar qvsfile/qvs.tar || exit 9\n"
                                    "exec tar \"$@\"\n";
    ::chmod("swapping.sh", 0755);
    SetArchiverProgram("./swapping.sh");
    EXPECT_TRUE(ExtractCapturedPictures());
    SetArchiverProgram("");
    EXPECT_EQ(read_text("qvsfile/qvs.tar").size(), qvs::emulator::build_tar(other).size()) << "no swap happened";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "picture " + std::to_string(i));
}

TEST(ArchiveCheck, MemberTable) {
    temp_folder tmp;
    struct Case {
        std::vector<tar_member> members;
        bool safe;
    } cases[] = {
        {{{tar_member::regular, "a.jpg", "x", ""}, {tar_member::folder, "sub/", "", ""}}, true},
        {{{tar_member::regular, "./sub/a..b.jpg", "x", ""}}, true},
        {{{tar_member::regular, "sub/../../x", "x", ""}}, false},
        {{{tar_member::regular, "/etc/x", "x", ""}}, false},
        {{{tar_member::symlink, "link", "", "a.jpg"}}, false},
        {{}, true},
    };
    for (const auto& c : cases) {
        qvs::os::write_file(tmp / "a.tar", qvs::emulator::build_tar(c.members));
        const ArchiveCheck check = CheckArchiveMembers(tmp / "a.tar");
        EXPECT_TRUE(check.readable);
        EXPECT_EQ(check.safe, c.safe) << (c.members.empty() ? "" : c.members[0].name);
    }
    // An archive made by the system's tar with a long name (a GNU long-name record) passes.
    const std::string long_dir(120, 'd');
    ASSERT_TRUE(qvs::os::create_folders(tmp / long_dir));
    qvs::os::write_file(tmp / (long_dir + "/f.jpg"), "x");
    const std::string cmd = "tar cf " + (tmp / "gnu.tar") + " -C " + tmp.path() + " " + long_dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const ArchiveCheck gnu = CheckArchiveMembers(tmp / "gnu.tar");
    EXPECT_TRUE(gnu.readable);
    EXPECT_TRUE(gnu.safe);
    EXPECT_FALSE(CheckArchiveMembers(tmp / "missing.tar").readable);
}

// Archives whose headers GNU tar reads otherwise than a naive check does, each
// made here field by field. Every one is refused, and nothing appears outside.
TEST_F(Archive, CraftedHeadersAreRefusedAndWriteNothingOutside) {
    temp_folder outside;
    const std::string secret = outside / "secret.txt";
    qvs::os::write_file(secret, "secret");
    raw_tar::header junk_size;
    junk_size.name = "qvs_chan_2.jpg";
    junk_size.size_field = "00000001000x";
    raw_tar::header junk_sum;
    junk_sum.name = "qvs_chan_2.jpg";
    junk_sum.checksum_field = "0000000x";
    raw_tar::header gnu_prefix;
    gnu_prefix.name = "p.jpg";
    gnu_prefix.prefix = outside.path();
    gnu_prefix.gnu_magic = true;
    raw_tar::header ustar_prefix = gnu_prefix;
    ustar_prefix.gnu_magic = false;
    raw_tar::header long_link;
    long_link.name = "././@LongLink";
    long_link.type = 'K';
    long_link.size = secret.size() + 1;
    raw_tar::header hard_link;
    hard_link.name = "qvs_chan_3.jpg";
    hard_link.type = '1';
    hard_link.link = secret;
    const std::string pictures_tar = qvs::emulator::build_tar(pictures());
    const std::string pictures_body = pictures_tar.substr(0, pictures_tar.size() - 1024);
    // The same archive with a link in it, compressed: the archiver would detect and unpack it.
    qvs::os::write_file("linked.tar", qvs::emulator::build_tar({{tar_member::symlink, "qvs_chan_0.jpg", "", secret}}));
    ASSERT_EQ(std::system("gzip -c linked.tar > linked.tar.gz"), 0);
    const std::string gzipped = read_text("linked.tar.gz");

    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        // The member's content is a link header that the archiver reads as the next member.
        {"extended size=0 hides a link", raw_tar::pax(raw_tar::pax_record("size", "0")) + raw_tar::block([] {
                                             raw_tar::header h;
                                             h.name = "qvs_chan_0.jpg";
                                             h.size = 512;
                                             return h;
                                         }()) +
                                             raw_tar::symlink("qvs_chan_1.jpg", secret) + raw_tar::end()},
        {"folder header with a size hides a link", raw_tar::block([] {
                                                       raw_tar::header h;
                                                       h.name = "sub/";
                                                       h.type = '5';
                                                       h.size = 512;
                                                       return h;
                                                   }()) +
                                                       raw_tar::symlink("qvs_chan_1.jpg", secret) + raw_tar::end()},
        {"junk after the size digits",
         raw_tar::block(junk_size) + raw_tar::symlink("qvs_chan_0.jpg", secret) + raw_tar::end()},
        {"junk after the checksum digits", raw_tar::block(junk_sum) + raw_tar::end()},
        {"compressed archive with a link", gzipped},
        {"GNU header with an absolute prefix", raw_tar::block(gnu_prefix) + pictures_body + raw_tar::end()},
        {"ustar header with an absolute prefix", raw_tar::block(ustar_prefix) + raw_tar::end()},
        {"global extended path", raw_tar::pax(raw_tar::pax_record("path", outside / "g.jpg"), 'g') +
                                     raw_tar::file("g.jpg", "x") + raw_tar::end()},
        {"sparse name record", raw_tar::pax(raw_tar::pax_record("GNU.sparse.name", outside / "s.jpg")) +
                                   raw_tar::file("s.jpg", "x") + raw_tar::end()},
        {"extended link path",
         raw_tar::pax(raw_tar::pax_record("linkpath", secret)) + raw_tar::file("l.jpg", "x") + raw_tar::end()},
        {"malformed extended record",
         raw_tar::pax("99 path=" + outside / "m.jpg" + "\n") + raw_tar::file("m.jpg", "x") + raw_tar::end()},
        {"negative record length", raw_tar::pax("1-1 x") + raw_tar::file("n.jpg", "x") + raw_tar::end()},
        {"absolute extended path",
         raw_tar::pax(raw_tar::pax_record("path", outside / "p.jpg")) + raw_tar::file("p.jpg", "x") + raw_tar::end()},
        {"long link name", raw_tar::block(long_link) + raw_tar::padded(secret + '\0') +
                               raw_tar::symlink("qvs_chan_0.jpg", "x") + raw_tar::end()},
        {"hard link to a file outside", raw_tar::block(hard_link) + raw_tar::end()},
        {"extended header without its member", raw_tar::pax(raw_tar::pax_record("path", "a.jpg")) + raw_tar::end()},
    };
    for (const Case& c : cases) {
        qvs::os::write_file("qvsfile/camera_0.jpg", "old");
        fetch(c.archive);
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        EXPECT_FALSE(CheckArchiveBytes(c.archive).safe) << c.what;
        EXPECT_EQ(read_text("qvsfile/camera_0.jpg"), "old") << c.what;
        EXPECT_EQ(qvs::os::list_folder(outside.path()).size(), 1u) << c.what;
        EXPECT_EQ(read_text(secret), "secret") << c.what;
        EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty()) << c.what;
    }
}

// The guard is the unpacked folder itself: whatever the archiver leaves there
// that is not a plain file or folder refuses the archive, even when the
// headers looked fine, and the scratch folder goes on every path.
TEST_F(Archive, WhatTheArchiverLeftDecides) {
    temp_folder outside;
    const std::string secret = outside / "secret.txt";
    qvs::os::write_file(secret, "secret");
    fetch(qvs::emulator::build_tar(pictures()));
    struct Case {
        const char* what;
        std::string plant;  // shell commands run in the unpack folder after a real unpack
        bool refused;
    } cases[] = {
        {"nothing unusual", "true", false},
        {"symbolic link", "ln -sf '" + secret + "' qvs_chan_0.jpg", true},
        {"link deep down", "mkdir -p a/b && ln -s / a/b/root", true},
        {"hard link to a file outside", "ln -f '" + secret + "' qvs_chan_1.jpg", true},
        {"fifo", "mkfifo pipe", true},
        {"folder without permissions", "mkdir -p locked/in && touch locked/in/f && chmod 000 locked/in locked", false},
    };
    for (const Case& c : cases) {
        std::ofstream("planting.sh") << "#!/bin/sh\n"
                                        "tar \"$@\" || exit $?\n"
                                        "cd \"$4\" && { "
                                     << c.plant << "; }\n";
        ::chmod("planting.sh", 0755);
        SetArchiverProgram("./planting.sh");
        qvs::os::write_file("qvsfile/camera_0.jpg", "old");
        EXPECT_EQ(ExtractCapturedPictures(), !c.refused) << c.what;
        SetArchiverProgram("");
        EXPECT_EQ(read_text("qvsfile/camera_0.jpg"), c.refused ? "old" : "picture 0") << c.what;
        EXPECT_EQ(read_text(secret), "secret") << c.what;
        // Only the four pictures of the last capture stay in the folder; the scratch folder is gone.
        EXPECT_EQ(qvs::os::list_folder("qvsfile/tmp").size(), 4u) << c.what;
    }
}

// Links left in the old unpack folder, by an earlier archive or an earlier
// version, cannot carry the next plain archive outside.
TEST_F(Archive, LeftoverLinksCannotCarryTheNextArchive) {
    temp_folder outside;
    const std::string secret = outside / "secret.txt";
    qvs::os::write_file(secret, "secret");
    ASSERT_EQ(::symlink(outside.path().c_str(), "qvsfile/tmp/d"), 0);
    ASSERT_EQ(::symlink(secret.c_str(), "qvsfile/tmp/qvs_chan_0.jpg"), 0);
    ASSERT_EQ(::symlink(secret.c_str(), "qvsfile/tmp/qvs_chan_1.jpg"), 0);
    // The first archive is refused for its link; the second is plain and writes "d/through.jpg".
    fetch(qvs::emulator::build_tar({{tar_member::symlink, "e", "", outside.path()}}));
    EXPECT_FALSE(ExtractCapturedPictures());
    auto members = pictures();
    members.push_back({tar_member::folder, "d/", "", ""});
    members.push_back({tar_member::regular, "d/through.jpg", "x", ""});
    members.push_back({tar_member::regular, "e/through.jpg", "x", ""});
    fetch(qvs::emulator::build_tar(members));
    ASSERT_TRUE(ExtractCapturedPictures());
    EXPECT_EQ(qvs::os::list_folder(outside.path()).size(), 1u);
    EXPECT_EQ(read_text(secret), "secret");
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_TRUE(qvs::os::is_regular_file("qvsfile/tmp/qvs_chan_" + n + ".jpg")) << i;
        EXPECT_EQ(read_text("qvsfile/camera_" + n + ".jpg"), "picture " + n);
    }
}

// The second round of crafted archives: each one GNU tar reads otherwise than a naive check. The
// check now agrees with tar and refuses them before tar runs; refused names reach the log as one
// line.
TEST_F(Archive, SecondRoundOfCraftedArchivesIsRefusedBeforeUnpacking) {
    const std::string stacked = raw_tar::hostile::stacked_extended_headers("/etc");
    // What tar itself makes of the stacked headers: the link the check must see too.
    qvs::os::write_file("stacked.tar", stacked);
    ASSERT_EQ(std::system("tar -tvf stacked.tar > listing.txt 2>&1"), 0);
    EXPECT_NE(read_text("listing.txt").find("evil -> /etc"), std::string::npos) << read_text("listing.txt");

    struct Case {
        const char* what;
        std::string archive;
        std::string log;  // the refusal's line
    } cases[] = {
        {"stacked extended headers", stacked, "Archive member [evil] refused: not a plain file inside the folder."},
        {"extended path with a zero byte", raw_tar::hostile::extended_path_with_a_zero(),
         "Archive member [(extended header)] refused: not a plain file inside the folder."},
        {"lzma signature", raw_tar::hostile::lzma_signature(),
         "Archive qvsfile/qvs.tar is not a readable tar archive."},
        {"line break in a refused name", raw_tar::hostile::link_named_with_a_line_break(),
         "Archive member [evil\\r\\n[2019-03-13 12:00:00] forged line] refused: not a plain file inside the "
         "folder."},
        {"name past the path limit", raw_tar::hostile::name_past_the_path_limit(),
         "Archive member [" + std::string(100, 'n') +
             "...] refused: its name of 4090 bytes is longer than a path may be."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CheckArchiveBytes(c.archive).safe) << c.what;
        clear_log();
        fetch(c.archive);
        clear_log();
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        // Refused by the check: the archiver never ran, so no "Exit code" line follows.
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.log}) << c.what;
        EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty()) << c.what;
    }
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A picture of the archive that claims more pixels, scans or components than any camera makes is
// refused from its markers, before anything decodes it; so is a picture whose size cannot be read.
TEST_F(Archive, PicturesClaimingTooMuchAreRefused) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(16, 24, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 30000 >> 8;
            jpeg[i + 6] = jpeg[i + 8] = 30000 & 0xFF;
            break;
        }
    }
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(16, 24, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    struct Case {
        const char* what;
        std::string picture;
        std::string log;
    } cases[] = {
        {"30000 x 30000", std::string(jpeg.begin(), jpeg.end()),
         "Archive member [qvs_chan_1.jpg] refused: its picture claims 30000 x 30000 pixels."},
        {"a picture of another kind", std::string(png.begin(), png.end()),
         "Archive member [qvs_chan_1.jpg] refused: its picture size cannot be read."},
        {"3000 scans", as_text(crafted_jpeg::scan_bomb(3000)),
         "Archive member [qvs_chan_1.jpg] refused: it has more than 32 scans, more than any camera sends."},
        {"four components", as_text(crafted_jpeg::four_components()),
         "Archive member [qvs_chan_1.jpg] refused: it has 4 colour components; a camera sends 1 or 3."},
    };
    for (const Case& c : cases) {
        qvs::os::write_file("qvsfile/camera_1.jpg", "old");
        auto members = pictures();
        members[1].content = c.picture;
        fetch(qvs::emulator::build_tar(members));
        clear_log();
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        EXPECT_EQ(log_lines().back(), c.log) << c.what;
        EXPECT_EQ(read_text("qvsfile/camera_1.jpg"), "old") << c.what;
        EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty()) << c.what;
    }
}

// A global extended header behind an extended size=0 once made the check skip what tar unpacks: a
// 64 GiB sparse picture whose first block is a small JPEG, or a link. Tar's own listing shows what
// hides in each; the check refuses both before tar runs, so nothing is unpacked or read.
TEST_F(Archive, GlobalHeaderBehindAnExtendedSizeIsRefusedBeforeUnpacking) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(16, 24, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
    const std::string sparse =
        raw_tar::old_gnu_sparse("qvs_chan_0.jpg", std::string(jpeg.begin(), jpeg.end()), 64ull << 30);
    struct Case {
        const char* what;
        std::string archive;
        std::string hidden;  // in tar's listing
    } cases[] = {
        {"64 GiB sparse picture", raw_tar::hostile::behind_a_global_header(sparse),
         "68719476736 2019-03-13 11:06 qvs_chan_0.jpg"},
        {"link", raw_tar::hostile::behind_a_global_header(raw_tar::symlink("evil", "/etc")), "evil -> /etc"},
    };
    for (const Case& c : cases) {
        qvs::os::write_file("hiding.tar", c.archive);
        ASSERT_EQ(std::system("TZ=UTC0 tar -tv --numeric-owner -f hiding.tar > listing.txt 2>&1"), 0);
        EXPECT_NE(read_text("listing.txt").find(c.hidden), std::string::npos) << read_text("listing.txt");
        const ArchiveCheck check = CheckArchiveBytes(c.archive);
        // Stops here when the check passes it: unpacking the sparse picture is what must never happen.
        ASSERT_FALSE(check.safe) << c.what;
        EXPECT_EQ(check.refused_member, "(global extended header)") << c.what;
        qvs::os::write_file("qvsfile/camera_0.jpg", "old");
        fetch(c.archive);
        clear_log();
        EXPECT_FALSE(ExtractCapturedPictures()) << c.what;
        EXPECT_EQ(log_lines(), std::vector<std::string>{"Archive member [(global extended header)] refused: not a "
                                                        "plain file inside the folder."})
            << c.what;
        EXPECT_EQ(read_text("qvsfile/camera_0.jpg"), "old") << c.what;
        EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty()) << c.what;
    }
}

// Only the kinds of member the camera's archive can hold are read (files and folders, with the
// extended headers and long names other writers add); every other kind is refused, and so are the
// shapes tar unpacks otherwise than it lists them.
TEST(ArchiveCheck, OnlyTheKindsTheCameraWritesAreRead) {
    for (const char type : std::string("1234679gKSVMNDXAEIZ")) {
        raw_tar::header h;
        h.name = "m.jpg";
        h.type = type;
        EXPECT_FALSE(CheckArchiveBytes(raw_tar::block(h) + raw_tar::end()).safe) << type;
    }
    raw_tar::header slash;
    slash.name = "d/";
    slash.size = 600;
    raw_tar::header sized_folder;
    sized_folder.name = "d/";
    sized_folder.type = '5';
    struct Case {
        const char* what;
        std::string archive;
    } refused[] = {
        // tar lists it as a folder and skips its content, but unpacks a folder and reads the content
        // as headers.
        {"file named with a final slash",
         raw_tar::block(slash) + raw_tar::padded(std::string(600, 'x')) + raw_tar::end()},
        {"folder with an extended size",
         raw_tar::pax(raw_tar::pax_record("size", "512")) + raw_tar::block(sized_folder) + raw_tar::end()},
        {"old sparse picture", raw_tar::old_gnu_sparse("qvs_chan_0.jpg", "\xff\xd8", 1ull << 36) + raw_tar::end()},
    };
    for (const Case& c : refused) EXPECT_FALSE(CheckArchiveBytes(c.archive).safe) << c.what;

    // What passes is read as tar reads it: the names, kinds and sizes tar lists.
    raw_tar::header prefixed;
    prefixed.name = "p.jpg";
    prefixed.prefix = "sub";
    prefixed.size = 1;
    // A long name is read from its whole blocks up to a zero byte, past the size its header gives.
    raw_tar::header long_name;
    long_name.name = "././@LongLink";
    long_name.type = 'L';
    long_name.size = 10;
    long_name.gnu_magic = true;
    raw_tar::header plain_old;
    plain_old.name = "old.jpg";
    plain_old.type = '\0';
    plain_old.size = 2;
    const std::string archive = raw_tar::block(prefixed) + raw_tar::padded("x") + raw_tar::block(plain_old) +
                                raw_tar::padded("ab") + raw_tar::pax(raw_tar::pax_record("path", "pax/name.jpg")) +
                                raw_tar::file("short.jpg", "abc") + raw_tar::block(long_name) +
                                raw_tar::padded(std::string(20, 'n')) + raw_tar::file("cut.jpg", "") + raw_tar::end();
    const ArchiveCheck check = CheckArchiveBytes(archive);
    ASSERT_TRUE(check.safe);
    std::string read;
    for (const ArchiveMember& m : check.members) read += m.kind + std::to_string(m.size) + " " + m.name + "\n";
    EXPECT_EQ(read, "-1 sub/p.jpg\n-2 old.jpg\n-3 pax/name.jpg\n-0 " + std::string(20, 'n') + "\n");
    qvs::os::write_file("kinds.tar", archive);
    ASSERT_EQ(std::system("tar -tf kinds.tar > listing.txt"), 0);
    EXPECT_EQ(read_text("listing.txt"), "sub/p.jpg\nold.jpg\npax/name.jpg\n" + std::string(20, 'n') + "\n");
}

// Every file that lands is judged by its real size before anything reads it: a picture the headers
// gave as small but that is larger once unpacked (as a sparse file is) is refused, and so is one
// whose header already says so.
TEST_F(Archive, EachLandedFileIsJudgedByItsRealSize) {
    fetch(qvs::emulator::build_tar(pictures()));
    std::ofstream("growing.sh") << "#!/bin/sh\n"
                                   "tar \"$@\" || exit $?\n"
                                   "truncate -s 65M \"$4/qvs_chan_1.jpg\"\n";
    ::chmod("growing.sh", 0755);
    SetArchiverProgram("./growing.sh");
    clear_log();
    EXPECT_FALSE(ExtractCapturedPictures());
    SetArchiverProgram("");
    EXPECT_EQ(log_lines().back(),
              "Archive member [qvs_chan_1.jpg] refused: its 68157440 bytes are more than a picture may be.");
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(qvs::os::file_exists("qvsfile/camera_" + std::to_string(i) + ".jpg"));
    EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty());

    const std::string claimed = raw_tar::pax(raw_tar::pax_record("size", std::to_string((64u << 20) + 1))) +
                                raw_tar::file("qvs_chan_0.jpg", "x") + raw_tar::end();
    const ArchiveCheck check = CheckArchiveBytes(claimed);
    EXPECT_TRUE(check.too_large);
    EXPECT_EQ(check.refused_size, (64u << 20) + 1);
    fetch(claimed);
    clear_log();
    EXPECT_FALSE(ExtractCapturedPictures());
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{
                  "Archive member [qvs_chan_0.jpg] refused: its 67108865 bytes are more than a picture may be."});
}

// The camera's archive holds four pictures: an archive that would land more than 64 files and
// folders, those its names imply included, is refused before tar runs.
TEST_F(Archive, MoreMembersThanTheArchiveCanHoldAreRefused) {
    const auto with_folders = [](int count) {
        auto members = pictures();
        for (int i = 0; i < count; ++i) members.push_back({tar_member::folder, "f" + std::to_string(i) + "/", "", ""});
        return qvs::emulator::build_tar(members);
    };
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "a/";
    std::string headers;
    for (int i = 0; i < 200; ++i) headers += raw_tar::pax(raw_tar::pax_record("comment", "c"));
    struct Case {
        const char* what;
        std::string archive;
        bool refused;
    } cases[] = {
        {"64 members", with_folders(60), false},
        {"65 members", with_folders(61), true},
        {"100 folders", with_folders(100), true},
        {"a picture 65 folders deep",
         raw_tar::pax(raw_tar::pax_record("path", deep + "qvs.jpg")) + raw_tar::file("qvs.jpg", "x") + raw_tar::end(),
         true},
        {"200 extended headers", headers + raw_tar::file("qvs_chan_0.jpg", "x") + raw_tar::end(), true},
    };
    for (const Case& c : cases) {
        const ArchiveCheck check = CheckArchiveBytes(c.archive);
        EXPECT_EQ(check.safe, !c.refused) << c.what;
        EXPECT_EQ(check.too_many_members, c.refused) << c.what;
    }
    fetch(with_folders(100));
    clear_log();
    EXPECT_FALSE(ExtractCapturedPictures());
    // Refused before unpacking: no "Exit code" line of the archiver follows.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Archive qvsfile/qvs.tar refused: it holds more than 64 files and folders."});
    EXPECT_TRUE(qvs::os::list_folder("qvsfile/tmp").empty());
}

// A picture that is in the archive but cannot be taken fails the capture: one its mode leaves
// unreadable (readable all the same to a process that reads everything, which takes it), and one
// whose copy cannot be written. Never success without the picture.
TEST_F(Archive, APictureThatCannotBeTakenFailsTheCapture) {
    raw_tar::header unreadable;
    unreadable.name = "qvs_chan_2.jpg";
    unreadable.mode = 0;
    unreadable.size = std::string("picture 2").size();
    std::string archive;
    for (int i = 0; i < 4; ++i)
        archive += i == 2 ? raw_tar::block(unreadable) + raw_tar::padded("picture 2")
                          : raw_tar::file("qvs_chan_" + std::to_string(i) + ".jpg", "picture " + std::to_string(i));
    archive += raw_tar::end();
    struct Case {
        const char* what;
        std::string archive;
        bool blocked_target;  // a folder stands where the copy goes
    } cases[] = {
        {"mode 000", archive, false},
        {"target that cannot be replaced", qvs::emulator::build_tar(pictures()), true},
    };
    for (const Case& c : cases) {
        if (c.blocked_target) {
            qvs::os::delete_file("qvsfile/camera_2.jpg");
            ASSERT_TRUE(qvs::os::create_folders("qvsfile/camera_2.jpg/in"));
            for (int i : {0, 1, 3}) qvs::os::write_file("qvsfile/camera_" + std::to_string(i) + ".jpg", "old");
        }
        fetch(c.archive);
        clear_log();
        const bool ok = ExtractCapturedPictures();
        const bool taken =
            qvs::os::is_regular_file("qvsfile/camera_2.jpg") && read_text("qvsfile/camera_2.jpg") == "picture 2";
        EXPECT_EQ(ok, taken) << c.what;
        if (!ok) {
            EXPECT_EQ(log_lines().back(),
                      "Archive member [qvs_chan_2.jpg] could not be copied to qvsfile/camera_2.jpg.")
                << c.what;
        }
        if (c.blocked_target) {
            EXPECT_FALSE(ok);
            // Nothing of a set that cannot be taken whole replaces the last one.
            for (int i : {0, 1, 3}) EXPECT_EQ(read_text("qvsfile/camera_" + std::to_string(i) + ".jpg"), "old");
            ::rmdir("qvsfile/camera_2.jpg/in");
            ::rmdir("qvsfile/camera_2.jpg");
        }
        for (const auto& e : qvs::os::list_folder("qvsfile/tmp"))
            EXPECT_EQ(e.name.rfind("unpack_", 0), std::string::npos) << c.what << ": the scratch folder stays";
    }
}

// The walk and the removal work relative to one open folder: a tree whose paths pass the system's
// limit is inspected and removed whole.
TEST(ArchiveCheck, WalkAndRemovalReachPastThePathLimit) {
    temp_folder tmp;
    const std::string root = tmp / "deep";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string level(200, 'd');
    for (int i = 0; i < 30; ++i) {  // 6000 bytes of path below the root
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0700), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int file = ::openat(fd, "bottom.jpg", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::fchmod(fd, 0), 0);  // a folder left without permissions is opened up
    EXPECT_TRUE(InspectUnpackedFolder(root).safe);
    ASSERT_EQ(::fchmod(fd, 0700), 0);
    ASSERT_EQ(::symlinkat("/etc", fd, "evil"), 0);
    ::close(fd);
    const UnpackedFolder linked = InspectUnpackedFolder(root);
    EXPECT_FALSE(linked.safe);
    EXPECT_EQ(linked.refused_member.size(), 30 * 201 + 4u);
    EXPECT_EQ(linked.refused_member.substr(30 * 201), "evil");
    EXPECT_TRUE(RemoveFolderTree(root));
    EXPECT_FALSE(qvs::os::file_exists(root));
}

TEST(ArchiveCheck, ExtendedHeadersAreReadAsTheArchiverReadsThem) {
    // Records that change nothing the archiver writes pass (times, keywords of other writers), and
    // an extended path or size takes the member's place.
    const std::string ok =
        raw_tar::pax(raw_tar::pax_record("mtime", "1552475171.5") + raw_tar::pax_record("SCHILY.nlink", "1") +
                     raw_tar::pax_record("LIBARCHIVE.creationtime", "1552475171") +
                     raw_tar::pax_record("path", "qvs_chan_0.jpg")) +
        raw_tar::file("ignored-name", "x") + raw_tar::end();
    EXPECT_TRUE(CheckArchiveBytes(ok).safe);
    const std::string dotdot =
        raw_tar::pax(raw_tar::pax_record("path", "../x.jpg")) + raw_tar::file("x.jpg", "x") + raw_tar::end();
    EXPECT_EQ(CheckArchiveBytes(dotdot).refused_member, "../x.jpg");
    // An archive made by the system's tar in the POSIX layout, which writes extended headers.
    temp_folder tmp;
    qvs::os::write_file(tmp / "qvs_chan_0.jpg", "x");
    const std::string cmd = "tar --format=posix -cf " + (tmp / "posix.tar") + " -C " + tmp.path() + " qvs_chan_0.jpg";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(CheckArchiveMembers(tmp / "posix.tar").safe);

    // A megabyte of tiny records is read in one pass (a quadratic reading took seconds).
    std::string records;
    while (records.size() < (1u << 20)) records += raw_tar::pax_record("comment", "");
    const std::string big = raw_tar::pax(records) + raw_tar::file("a.jpg", "x") + raw_tar::end();
    EXPECT_TRUE(CheckArchiveBytes(big).safe);
    // Leading zeros in a record length cannot make the reading quadratic either.
    std::string zeros(1u << 20, '0');
    EXPECT_FALSE(CheckArchiveBytes(raw_tar::pax(zeros + "5 a=\n") + raw_tar::file("a.jpg", "x") + raw_tar::end()).safe);
}

// Blanks and tabs around a record's length are read as GNU tar reads them: tar applies "NN  size=0"
// as it applies "NN size=0", so a check that took the record for an unknown key " size" judged
// another archive than the one tar unpacks. Tar's own listing of each fixture is the oracle: the
// check refuses what tar would unpack as a link or as too many members, and names a member as tar
// lists it; records tar cannot read (it fails on them) are refused.
TEST(ArchiveCheck, BlanksAroundARecordLengthAreReadAsTarReadsThem) {
    temp_folder tmp;
    // tar -tf of the archive: its listing, and whether tar read it without an error.
    const auto listed_by_tar = [&](const std::string& archive, std::string& listing) {
        qvs::os::write_file(tmp / "a.tar", archive);
        const std::string cmd = "tar -tf " + (tmp / "a.tar") + " > " + (tmp / "listing.txt") + " 2>/dev/null";
        const int status = std::system(cmd.c_str());
        qvs::os::read_file(tmp / "listing.txt", listing);
        return status == 0;
    };
    std::string folders;
    for (int i = 0; i < 70; ++i) {
        raw_tar::header folder;
        folder.name = "f" + std::to_string(i) + "/";
        folder.type = '5';
        folders += raw_tar::block(folder);
    }
    for (const std::string separator : {"  ", " \t", "\t", "\t \t"}) {
        const std::string what = "separator \"" + separator + "\"";
        std::string listing;
        const std::string link = raw_tar::hostile::behind_a_spelled_size(separator, raw_tar::symlink("evil", "/etc"));
        ASSERT_TRUE(listed_by_tar(link, listing)) << what;
        EXPECT_EQ(listing, "cover.jpg\nevil\n") << what;
        const ArchiveCheck linked = CheckArchiveBytes(link);
        EXPECT_FALSE(linked.safe) << what;
        EXPECT_EQ(linked.refused_member, "evil") << what;

        const std::string many = raw_tar::hostile::behind_a_spelled_size(separator, folders);
        ASSERT_TRUE(listed_by_tar(many, listing)) << what;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 71) << what;
        EXPECT_TRUE(CheckArchiveBytes(many).too_many_members) << what;

        // Blanks before the length too: the length counts them.
        const std::string named =
            raw_tar::pax(raw_tar::pax_record_spelled(" \t", separator, "path", "qvs_chan_0.jpg")) +
            raw_tar::file("header-name.jpg", "x") + raw_tar::end();
        ASSERT_TRUE(listed_by_tar(named, listing)) << what;
        const ArchiveCheck check = CheckArchiveBytes(named);
        ASSERT_TRUE(check.safe) << what;
        ASSERT_EQ(check.members.size(), 1u) << what;
        EXPECT_EQ(check.members[0].name + "\n", listing) << what;
    }

    struct Case {
        const char* what;
        std::string records;
    } cases[] = {
        {"a length that leaves out the blank before it", " 10 size=0\n"},
        {"a record that does not end at its length", "8 size=0\n"},
        {"a length past the header's end", "12 size=0\n"},
        {"no blank after the length", "9size=00\n"},
        {"a zero byte in the key before a path", std::string("8 a\0b=1\n", 8) + raw_tar::pax_record("path", "p.jpg")},
    };
    for (const Case& c : cases) {
        const std::string archive = raw_tar::pax(c.records) + raw_tar::file("x.jpg", "x") + raw_tar::end();
        std::string listing;
        EXPECT_FALSE(listed_by_tar(archive, listing)) << c.what;
        EXPECT_FALSE(CheckArchiveBytes(archive).safe) << c.what;
    }
}

using Helpers = Workstation;

TEST_F(Helpers, RunProcessExitCodes) {
    EXPECT_EQ(RunProcess("sh", "-c \"exit 0\""), 0);
    EXPECT_EQ(RunProcess("sh", "-c \"exit 3\""), 3);
    EXPECT_EQ(RunProcess("./no/such/program.exe", "CalProd 4 1.500000"), -1);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Exit code = 0", "Exit code = 3", "CreateProcess() failed: 2"}));
    EXPECT_EQ(sleeps(), (std::vector<int>{500, 500, 500}));
    ASSERT_GE(debug_.size(), 1u);
    EXPECT_EQ(debug_[0], "sh -c \"exit 0\"");
}

TEST_F(Helpers, ClearFolderFilesKeepsFolders) {
    qvs::os::create_folders("tmp/sub");
    qvs::os::write_file("tmp/ro.bin", "r");
    ::chmod("tmp/ro.bin", 0444);
    qvs::os::write_file("tmp/sub/a.bin", "a");
    EXPECT_TRUE(ClearFolderFiles("tmp"));
    EXPECT_TRUE(qvs::os::is_folder("tmp/sub"));
    EXPECT_TRUE(qvs::os::list_folder("tmp/sub").empty());
    EXPECT_EQ(qvs::os::list_folder("tmp").size(), 1u);
    EXPECT_TRUE(ClearFolderFiles("no-such-folder"));
}

TEST_F(Helpers, ExeDirectoryAndReceiveTimeout) {
    const std::string dir = GetExeDirectory();
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(qvs::os::is_regular_file(dir + "workstation_device_tests"));

    ASSERT_TRUE(SetSdkReceiveTimeout(10000));
    ORV_SDK_LOCAL_CFG cfg{};
    ASSERT_TRUE(ORV_GetSDKLocalCfg(ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT, &cfg));
    EXPECT_EQ(cfg.dwWord[3], 10000u);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"ORV_GetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT SUCC",
                                        "ORV_SetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT SUCC"}));
    ORV_Cleanup();
    clear_log();
    EXPECT_FALSE(SetSdkReceiveTimeout(10000));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{
                  "ORV_GetSDKLocalCfg ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT FAIL:3,The SDK is not initialised.."});
    ORV_Init();
    cfg.dwWord[3] = 5000;
    ORV_SetSDKLocalCfg(ORV_SDK_LOCAL_CFG_TYPE_MODULE_RECV_TIMEOUT, &cfg);
}

TEST_F(Helpers, ProjectScriptHeader) {
    const std::string header = "# script file for ptStitcher created by ptGui";
    qvs::os::write_file("good.pto", header + " 10.0\r\np w8160\r\n");
    qvs::os::write_file("late.pto", std::string(300, ' ') + header + "\n");
    qvs::os::write_file("other.pto", "# hugin project\n" + header + "\n");
    EXPECT_TRUE(IsPtoScriptFile("good.pto"));
    EXPECT_FALSE(IsPtoScriptFile("late.pto"));
    EXPECT_FALSE(IsPtoScriptFile("other.pto"));
    EXPECT_FALSE(IsPtoScriptFile("missing.pto"));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{" late.pto is not contain '" + header + "' !",
                                        " other.pto is not contain '" + header + "' !", " missing.pto is not exist!"}));
}

TEST_F(Helpers, QuarterTurnAnticlockwise) {
    cv::Mat img(2, 3, CV_8UC1);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) img.at<uchar>(r, c) = static_cast<uchar>(10 * r + c);
    ASSERT_TRUE(cv::imwrite("turn.png", img));
    ASSERT_TRUE(RotatePictureFileQuarterTurn("turn.png"));
    const cv::Mat out = cv::imread("turn.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(out.rows, 3);
    ASSERT_EQ(out.cols, 2);
    // The right column comes to the top: out(r, c) = in(c, width - 1 - r).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(out.at<uchar>(r, c), img.at<uchar>(c, 2 - r));
    EXPECT_FALSE(RotatePictureFileQuarterTurn("missing.png"));
    // A JPEG beyond a camera's bounds is left as it is, undecoded.
    const std::vector<std::uint8_t> bomb = crafted_jpeg::scan_bomb(3000);
    ASSERT_TRUE(qvs::os::write_file("bomb.jpg", std::string(bomb.begin(), bomb.end())));
    EXPECT_FALSE(RotatePictureFileQuarterTurn("bomb.jpg"));
    std::string kept;
    ASSERT_TRUE(qvs::os::read_file("bomb.jpg", kept));
    EXPECT_EQ(kept, std::string(bomb.begin(), bomb.end()));
}

}  // namespace
