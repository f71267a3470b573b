#pragma once
// Whether a fine tuning's result may reach the camera, judged from the library's result and the
// lines it printed. A tuning that measured no seam, or left a sensor without a measured seam to
// the reference sensor, returns all-zero or unmeasured corrections: sending them would switch the
// camera's corrections on with numbers nobody measured.
#include <string>
#include <vector>

struct TuningVerdict {
    bool refused = false;
    std::string reason;              // why, in a few words; empty when not refused
    std::vector<std::string> lines;  // the printed lines that say so, as the run log has them
};

// `joint`: the joint method (ZN_QVS_AutoFineTuningJoint) ran, else the neighbour-offset one;
// `sensors`: how many sensors the tuning had. The joint method's named failures (-3 to -6) are
// refused, and so is a result 0 whose lines say that no seam, or not every sensor, was measured.
// Other results are not judged here (refused stays false): they are the library's own failures.
TuningVerdict JudgeTuningResult(bool joint, int result, int sensors, const std::vector<std::string>& lines);

// The box and status text of a refused tuning, one line: what failed, why, and that nothing was
// sent. The library's lines that say why stay in the run log.
std::string TuningRefusedText(int result, const TuningVerdict& verdict);
