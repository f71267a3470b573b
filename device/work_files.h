// The working files and folders by name: what the camera's transfers, the outside calibration
// program and the fine tuning leave for each other in the working folder, and the settings files
// beside the program. Spelled as the camera and the calibration program know them ("\" or "/");
// qvs::os::to_native_path turns either into the form the OS opens.
#pragma once

#include "os/debug_folder.h"

namespace work_files {

// Working folder of captures, transfers and calibration, and the scratch folder the picture
// archive is unpacked below.
constexpr const char* kFolder = "qvsfile";
constexpr const char* kScratchFolder = "qvsfile/tmp";
// Where the tuning library writes its debug files when the folder exists.
constexpr const char* kDebugFolder = qvs::os::debug_folder;

constexpr const char* kPictureArchive = "qvsfile/qvs.tar";
constexpr const char* kFactoryCalibration = "qvsfile/fac_out.cal";
constexpr const char* kCalibrationModel = "qvsfile/model.cal";
constexpr const char* kCalibrationResult = "qvsfile\\result.txt";
// Sensor picture i, and the prefix the tuning library completes with i and the extension.
constexpr const char* kSensorPictureFormat = "qvsfile\\camera_%d.jpg";
constexpr const char* kSensorPicturePrefix = "qvsfile\\camera_";
// Fine-tuned table of sensor i.
constexpr const char* kTunedTableFormat = "qvsfile\\lut_ft_%d.bin";
// Files a capture or a calibration deletes before it starts, so nothing of an earlier run is
// taken for its own.
constexpr const char* kLeftByEarlierRun[] = {kFactoryCalibration, kCalibrationResult, kPictureArchive,
                                             kCalibrationModel};

// The outside calibration program, relative to the working folder.
constexpr const char* kCalibrationProgram = "QVS\\QVS.exe";

// Settings files beside the program; the login settings' name follows a prefix ("%sConfig.ini").
constexpr const char* kLoginSettings = "Config.ini";
constexpr const char* kTuningSettings = "aft.ini";
constexpr const char* kGuidePoints = "PointConfig.ini";
constexpr const char* kColourAreas = "RectConfig.ini";
constexpr const char* kDiscoverySettings = "Lokar.ini";

}  // namespace work_files
