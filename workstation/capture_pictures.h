// The capture's picture files, shared by the main window's capture and the factory page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvs_ui/dialog.h"

// Waits for capture files: at most 20 polls 100 ms apart, logging "[%d]%s is exist" for each once
// all are there. The paths still missing at the end (empty when all appeared).
std::vector<std::string> WaitForPictureFiles(const std::vector<std::string>& paths);
// "result\<date>\<serial>\pano_<date time>.jpg", the serial cleaned to one folder name.
std::string PanoramaPicturePath(const std::string& serial);
// The text of a capture whose request was accepted but whose files never appeared.
std::string MissingPictureText(const std::vector<std::string>& missing);

// The end of a panorama capture, shared by the main window and the factory page: the picture of
// `play_handle` into the result folder of `serial`, its outcome on the page's status line (and in a
// box when it failed); the page's panorama button is enabled again unless the camera refused.
void CapturePanoramaPicture(qvs::ui::dialog& page, const std::function<void(std::string)>& show_status,
                            std::int32_t play_handle, const std::string& serial);
