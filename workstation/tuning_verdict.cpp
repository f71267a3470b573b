#include "tuning_verdict.h"

#include <utility>

#include "ui_string_table.h"

namespace {

// The lines the tuning library prints for each seam of the joint method (a seam it could not
// measure is "left out"), for a sensor left without a measured seam (its correction stays zero),
// and for an overlap the neighbour-offset method could not match.
const char* const kJointSeam = "Joint fine tuning seam ";
const char* const kJointSeamLeftOut = "), left out";
const char* const kJointSensorUnsolved = ": no seam left, correction kept at zero";
const char* const kOffsetsOverlapUnmatched = "Too few feature point matches in overlap Num:";
// The joint method's own line on why it corrected nothing, printed with its named failures.
const char* const kJointFailed = "Joint fine tuning failed";

bool has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

// What the joint method's named failures mean, as its header documents them.
const char* named_failure(int result) {
    switch (result) {
        case -3: return "no seam kept enough matches to be measured";
        case -4: return "a sensor has no measured seam joining it to the sensor at position 0";
        case -5: return "the scene is too near: its parallax cannot be told from a turn of a sensor";
        case -6: return "the scene repeats finer than the matching can tell apart";
        default: return nullptr;
    }
}

}  // namespace

TuningVerdict JudgeTuningResult(bool joint, int result, int sensors, const std::vector<std::string>& lines) {
    std::size_t seams = 0;  // seams (or overlaps) the tuning tried to measure
    std::vector<std::string> left_out, unsolved, failed;
    for (const std::string& line : lines) {
        if (joint && line.rfind(kJointFailed, 0) == 0) failed.push_back(line);
        if (joint) {
            if (has(line, kJointSeam)) {
                ++seams;
                if (has(line, kJointSeamLeftOut)) left_out.push_back(line);
            }
            if (has(line, kJointSensorUnsolved)) unsolved.push_back(line);
        } else if (has(line, kOffsetsOverlapUnmatched)) {
            left_out.push_back(line);
        }
    }
    // The neighbour-offset method chains the sensors overlap by overlap: a sensor past an
    // unmatched overlap is joined to the reference by no measurement.
    if (!joint) seams = sensors > 1 ? static_cast<std::size_t>(sensors - 1) : 0;
    const bool none_measured = seams > 0 && left_out.size() >= seams;
    const bool some_unsolved = joint ? !unsolved.empty() : !left_out.empty();

    TuningVerdict v;
    if (const char* named = named_failure(result))
        v.reason = named;
    else if (result == 0 && none_measured)
        v.reason = named_failure(-3);
    else if (result == 0 && some_unsolved)
        v.reason = named_failure(-4);
    else
        return v;
    v.refused = true;
    // The lines that say why: the unmeasured seams first when none was measured, else the
    // sensors left unsolved; the last line printed when the library said nothing of either.
    const auto& first = none_measured ? left_out : unsolved;
    const auto& second = none_measured ? unsolved : left_out;
    v.lines = failed;
    v.lines.insert(v.lines.end(), first.begin(), first.end());
    v.lines.insert(v.lines.end(), second.begin(), second.end());
    if (v.lines.empty())
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (!it->empty()) {
                v.lines.push_back(*it);
                break;
            }
    return v;
}

std::string TuningRefusedText(int result, const TuningVerdict& verdict) {
    // In the window's language: the reasons the joint method names have their texts; any other
    // reason is told as the verdict has it.
    std::string reason = verdict.reason;
    static const std::pair<int, ui_text> reasons[] = {{-3, ui_text::aft_reason_no_seam},
                                                      {-4, ui_text::aft_reason_sensor_unjoined},
                                                      {-5, ui_text::aft_reason_too_near},
                                                      {-6, ui_text::aft_reason_repeats}};
    for (const auto& r : reasons)
        if (reason == named_failure(r.first)) reason = GetUiText(r.second);
    std::string text = GetUiText(ui_text::aft_refused_begin) + reason;
    if (result != 0)
        text += GetUiText(ui_text::aft_code_open) + std::to_string(result) + GetUiText(ui_text::aft_code_close);
    // One line: the lines that say why are in the run log, which has every line of the run.
    return text + GetUiText(ui_text::aft_refused_end);
}
