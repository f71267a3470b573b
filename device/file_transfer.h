#pragma once
// File transfers with the camera, outside programs and local file helpers.
#include <cstdint>
#include <string>

enum DeviceFileType : std::uint32_t {
    DEVICE_FILE_CALIBRATION_MODEL = 30,           // download, "qvsfile/model.cal"
    DEVICE_FILE_FACTORY_CALIBRATION = 31,         // download, "qvsfile/fac_out.cal"
    DEVICE_FILE_USER_PROJECT = 32,                // download, a project the user chooses
    DEVICE_FILE_PICTURE_ARCHIVE = 33,             // download, "qvsfile/qvs.tar"
    DEVICE_FILE_UPLOAD_USER_PROJECT = 47,         // upload
    DEVICE_FILE_UPLOAD_FACTORY_CALIBRATION = 48,  // upload, "qvsfile\fac_out.cal"
};

// A transfer's states go to the run log as the camera reports them; `message` holds the last one in
// the window's language (a refused start: the transfer failed), which the caller shows on failure
// when TransferFailureText has nothing more exact.
bool UploadFileToDevice(std::int32_t login_id, std::uint32_t file_type, const std::string& local_path,
                        std::string& message);
bool DownloadFileFromDevice(std::int32_t login_id, std::uint32_t file_type, const std::string& local_path,
                            std::string& message);
// When this thread's last transfer failed because the camera did not answer or refused it, or ended
// it in a state this program does not know, the line that says so for the box of its action; else
// empty.
std::string TransferFailureText();
// The SDK's error number behind that line; 0 when there is none.
std::uint32_t TransferFailureError();

// Runs "program arguments" without a shell and waits for it; its exit code,
// -1 when it cannot be started or its code cannot be read.
int RunProcess(const std::string& program, const std::string& arguments);

// The archiver that unpacks the picture archive (default: the system's tar).
void SetArchiverProgram(const std::string& program);
std::string GetArchiverProgram();
// How long the archiver may take before it is stopped and the capture fails, as every request to
// the camera has its deadline: unpacking the largest archive takes seconds, so a minute is only
// ever reached by an archiver that hangs. Tests shorten it; 0 or less restores the default.
constexpr int kDefaultArchiverDeadlineMs = 60000;
void SetArchiverDeadline(int milliseconds);
int GetArchiverDeadline();

// The sensors a capture holds a picture of: the archive's "qvs_chan_0.jpg" .. "qvs_chan_3.jpg".
constexpr int kCapturedSensors = 4;

// Unpacks "qvsfile/qvs.tar" into a new scratch folder under "qvsfile/tmp",
// refuses the whole archive when anything in it is not a plain file or folder,
// moves the four sensor pictures to "qvsfile/tmp/qvs_chan_%d.jpg", copies them
// to "qvsfile/camera_%d.jpg" and removes the scratch folder. An archive without
// every sensor's picture is no capture: false, and the pictures of the last
// capture stay until a whole new set replaces them.
bool ExtractCapturedPictures();
// When this thread's last ExtractCapturedPictures failed for pictures missing from the archive,
// the line that says so for the box of its action (in the interface's language); else empty.
std::string ExtractionFailureText();

bool ClearFolderFiles(const std::string& folder);
// The program's folder, ending with "/": the executable's folder unless set (tests and the
// try-out command give each run its own folder).
std::string GetExeDirectory();
// Sets the program's folder; empty returns to the executable's folder.
void SetExeDirectory(const std::string& folder);
bool SetSdkReceiveTimeout(int milliseconds);
bool IsPtoScriptFile(const std::string& path);
// Turns a picture file a quarter turn anticlockwise in place.
bool RotatePictureFileQuarterTurn(const std::string& path);
