/*
 * Tests the document helpers built on the pass-through request: the work and calibration modes,
 * reading and writing the stitch parameters, their defaults from the capabilities document, and
 * the general read-modify-write. Each test runs against the fixture's emulator and stores
 * documents with set_document. Results are checked through the helpers' return values and by
 * parsing what the emulator stored with cJSON. Counting the PUTs the emulator received shows where
 * a helper must send nothing, such as an unchanged mode or a document that lacks a member.
 */
#include "device_fixture.h"

#include <cjson/cJSON.h>

namespace {

using Documents = Workstation;

// Counts only pass-through calls whose detail starts with "PUT ". The && yields 0 or 1 per call,
// so a helper that reads and then skips its write gives 0.
std::size_t puts_sent(const qvs::emulator::camera_emulator& emu) {
    std::size_t n = 0;
    for (const auto& c : emu.calls()) n += c.call == "passthrough" && c.detail.rfind("PUT ", 0) == 0;
    return n;
}

// The node at a path of exact keys in a stored document, for checking types.
struct parsed {
    // If parsing fails, root is null and every lookup through at gives null.
    explicit parsed(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~parsed() { cJSON_Delete(root); }
    // Follows one key per level; once a key is missing, n stays null through the remaining keys.
    // With no keys it returns the root.
    const cJSON* at(std::initializer_list<const char*> keys) const {
        const cJSON* n = root;
        for (const char* k : keys) n = cJSON_GetObjectItemCaseSensitive(n, k);
        return n;
    }
    cJSON* root;
};

TEST_F(Documents, WorkAndCalibrationModesAreReadTrimmedAndChangedOnlyWhenDifferent) {
    emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"mode":" debug ","other":5}})");
    std::string reply;
    // The stored mode has blanks around it: the mode comes back trimmed, while reply keeps the
    // document as sent.
    EXPECT_EQ(GetWorkMode(reply), "debug");
    EXPECT_EQ(reply, R"({"PanoramaMode":{"mode":" debug ","other":5}})");
    emu_.clear_calls();
    // The mode equals the stored one, so only the GET goes out and no PUT.
    EXPECT_TRUE(SetWorkMode("debug"));
    EXPECT_EQ(emu_.count_calls("passthrough"), 1u) << "only the read";

    EXPECT_TRUE(SetWorkMode("standard"));
    // The other member survives, so the setter replaces only mode within the document it read.
    parsed stored(emu_.document(doc_path("/mode")));
    EXPECT_STREQ(cJSON_GetStringValue(stored.at({"PanoramaMode", "mode"})), "standard");
    EXPECT_EQ(cJSON_GetNumberValue(stored.at({"PanoramaMode", "other"})), 5);

    // No calibration document was set, and the emulator's mode reads as client.
    EXPECT_EQ(GetCalibrationMode(reply), "client");
    EXPECT_TRUE(SetCalibrationMode("factory"));
    EXPECT_EQ(GetCalibrationMode(reply), "factory");
    EXPECT_TRUE(SetCalibrationMode("factory"));

    // Letter case counts: "Factory" is a change.
    emu_.clear_calls();
    // The comparison is case sensitive, so this sends one PUT.
    EXPECT_TRUE(SetCalibrationMode("Factory"));
    EXPECT_EQ(puts_sent(emu_), 1u);
}

TEST_F(Documents, ModeFailures) {
    emu_.refuse_dorvex("/mode?", 12);
    std::string reply = "x";
    // A refused read gives an empty mode and clears the reply that held "x".
    EXPECT_EQ(GetWorkMode(reply), "");
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(SetWorkMode("debug"));
    emu_.clear_faults();
    emu_.set_document(doc_path("/mode"), R"({"PanoramaMode":{"state":"debug"}})");
    // A document without a mode member also reads as empty.
    EXPECT_EQ(GetWorkMode(reply), "");
    emu_.clear_calls();
    EXPECT_FALSE(SetWorkMode("debug")) << "no mode member: nothing to replace";
    EXPECT_EQ(puts_sent(emu_), 0u);
}

TEST_F(Documents, StitchParametersRead) {
    // The single stale entry must give way to the eight values of the read.
    StitchParameters params{"stale"};
    std::string reply;
    ASSERT_TRUE(ReadStitchParameters(params, reply));
    EXPECT_EQ(params, (StitchParameters{"9000", "5000", "0", "0", "0", "hight", "4080", "1808"}));

    emu_.set_document(doc_path("/calibration"),
                      R"({"PanoramaCalibration":{"Rotation":{"FOVX":9100,"FOVY":5100,"yaw":1,"pitch":2,"roll":3,)"
                      R"("centerX":4000,"centerY":1800}}})");
    // This document has no accurary member, so the read yields seven values: centerX and centerY
    // move to indexes 5 and 6.
    ASSERT_TRUE(ReadStitchParameters(params, reply));
    ASSERT_EQ(params.size(), 7u);
    EXPECT_EQ(params[5], "4000");
    EXPECT_EQ(params[6], "1800");

    emu_.refuse_dorvex("/calibration?", 12);
    EXPECT_FALSE(ReadStitchParameters(params, reply));
    // A refused read empties the list instead of keeping the last values.
    EXPECT_TRUE(params.empty());
}

TEST_F(Documents, StitchParametersWrittenIntoTheCamerasOwnDocument) {
    emu_.set_document(doc_path("/calibration"),
                      R"({"PanoramaCalibration":{"version":"2.1","Rotation":{"FOVX":1,"FOVY":2,"yaw":3,"pitch":4,)"
                      R"("roll":5,"accurary":"low","centerX":6,"centerY":7,"vendor":{"k":[1]}},"tail":true}})");
    // The order is FOVX, FOVY, yaw, pitch, roll, accuracy, centerX, centerY. The accuracy is
    // stored as a string and the rest as numbers.
    ASSERT_TRUE(WriteStitchParameters({"9000", "5000", "0", "-150", "20", "hight", "4080", "1808"}));
    parsed stored(emu_.document(doc_path("/calibration")));
    const char* keys[] = {"FOVX", "FOVY", "yaw", "pitch", "roll", "centerX", "centerY"};
    const double values[] = {9000, 5000, 0, -150, 20, 4080, 1808};
    for (int i = 0; i < 7; ++i) {
        const cJSON* n = stored.at({"PanoramaCalibration", "Rotation", keys[i]});
        ASSERT_TRUE(cJSON_IsNumber(n)) << keys[i];
        EXPECT_EQ(n->valuedouble, values[i]) << keys[i];
    }
    // Members the list does not name (version, vendor, tail) stay as the camera stored them.
    EXPECT_STREQ(cJSON_GetStringValue(stored.at({"PanoramaCalibration", "Rotation", "accurary"})), "hight");
    EXPECT_STREQ(cJSON_GetStringValue(stored.at({"PanoramaCalibration", "version"})), "2.1");
    EXPECT_TRUE(cJSON_IsArray(stored.at({"PanoramaCalibration", "Rotation", "vendor", "k"})));
    EXPECT_TRUE(cJSON_IsTrue(stored.at({"PanoramaCalibration", "tail"})));
}

TEST_F(Documents, ShortListsAndMissingMembersSendNothing) {
    // Every list shorter than eight, from 0 to 7 values, is refused before any request, not even a
    // read.
    for (std::size_t n = 0; n < 8; ++n) {
        emu_.clear_calls();
        EXPECT_FALSE(WriteStitchParameters(StitchParameters(n, "1"))) << n;
        EXPECT_EQ(emu_.count_calls("passthrough"), 0u) << n;
    }
    emu_.set_document(doc_path("/calibration"),
                      R"({"PanoramaCalibration":{"Rotation":{"FOVX":1,"FOVY":2,"yaw":3,"pitch":4,"roll":5}}})");
    const std::string before = emu_.document(doc_path("/calibration"));
    emu_.clear_calls();
    // The stored Rotation lacks accurary, centerX and centerY, so the write fails after its read,
    // sends no PUT and logs the missing member.
    EXPECT_FALSE(WriteStitchParameters({"9000", "5000", "0", "-150", "20", "hight", "4080", "1808"}));
    EXPECT_EQ(puts_sent(emu_), 0u);
    EXPECT_EQ(emu_.document(doc_path("/calibration")), before);
    EXPECT_EQ(log_lines().back(), "[2][accurary] is absent.");
}

TEST_F(Documents, DefaultStitchParameters) {
    StitchParameters params;
    std::string reply;
    ASSERT_TRUE(ReadDefaultStitchParameters(params, reply));
    EXPECT_EQ(params, (StitchParameters{"9000", "5000", "0", "0", "0", "hight", "4080", "1808"}));

    // Defaults come from each field's @def. FOVY's is a string with blanks, and the first case
    // shows it read as "0".
    const std::string angles = R"("FOVX":{"@def":9100},"FOVY":{"@def":" 5100 "},"yaw":{"@def":-10},)"
                               R"("pitch":{"@def":20},"roll":{"@def":0})";
    struct Case {
        std::string extra;
        bool ok;
        StitchParameters expected;
    } cases[] = {
        {"", true, {"9100", "0", "-10", "20", "0", "low", "4080", "1808"}},
        {R"(,"accurary":{"@def":"  "})", false, {}},
        {R"(,"centerX":{"@def":4200},"centerY":{"@def":1900},"accurary":{"@def":"hight"})",
         true,
         {"9100", "0", "-10", "20", "0", "hight", "4200", "1900"}},
    };
    for (const Case& c : cases) {
        emu_.set_document(doc_path("/calibration/capabilities"),
                          "{\"PanoramaCalibrationCap\":{" + angles + c.extra + "}}");
        EXPECT_EQ(ReadDefaultStitchParameters(params, reply), c.ok) << c.extra;
        if (c.ok) {
            EXPECT_EQ(params, c.expected) << c.extra;
        }
    }

    // yaw has @min but no @def, and this fails the whole read.
    emu_.set_document(doc_path("/calibration/capabilities"),
                      R"({"PanoramaCalibrationCap":{"FOVX":{"@def":1},"FOVY":{"@def":1},"yaw":{"@min":-5},)"
                      R"("pitch":{"@def":1},"roll":{"@def":1}}})");
    EXPECT_FALSE(ReadDefaultStitchParameters(params, reply));

    emu_.refuse_dorvex("/capabilities", 12);
    // A refused capabilities read still returns true, with an empty list, unlike
    // ReadStitchParameters.
    EXPECT_TRUE(ReadDefaultStitchParameters(params, reply));
    EXPECT_TRUE(params.empty());
}

TEST_F(Documents, ReadModifyWriteOfTheVideoOutputMode) {
    const std::string path = "/DORVEX/System/streamingCoding/channels/1/mode";
    // Each edit is a key path, a kind and the new text; here both values are written as numbers.
    ASSERT_TRUE(
        DorvexReadModifyWrite(kDorvexVideoOutputModeFormat, 1, {{{"mode"}, 0, "5"}, {{"codingTrackNum"}, 0, "1"}}));
    parsed stored(emu_.document(path));
    EXPECT_EQ(cJSON_GetNumberValue(stored.at({"mode"})), 5);
    EXPECT_EQ(cJSON_GetNumberValue(stored.at({"codingTrackNum"})), 1);
    // The emulator's default document holds a description, and the write keeps it.
    EXPECT_STREQ(cJSON_GetStringValue(stored.at({"description"})), "video output");

    emu_.set_document(path, R"({"mode":3})");
    emu_.clear_calls();
    // codingTrackNum is absent, so the whole edit fails with no PUT and mode stays 3, even though
    // its own key is present.
    EXPECT_FALSE(
        DorvexReadModifyWrite(kDorvexVideoOutputModeFormat, 1, {{{"mode"}, 0, "5"}, {{"codingTrackNum"}, 0, "1"}}));
    EXPECT_EQ(puts_sent(emu_), 0u);
    EXPECT_EQ(emu_.document(path), R"({"mode":3})");
}

TEST_F(Documents, EveryDocumentRoundTripsByItsPathAndKeys) {
    struct Case {
        const char* format;
        std::vector<std::string> keys;
        int kind;
        std::string value;
        std::string read_back;
    } cases[] = {
        {kDorvexVideoOutputModeFormat, {"mode"}, 0, "2", "2"},
        {kDorvexDistanceFormat, {"CalibrationDistance", "distance"}, 1, "12.500000", "12.500000"},
        {kDorvexWorkModeFormat, {"PanoramaMode", "mode"}, 2, "debug", "debug"},
        {kDorvexCalibrationModeFormat, {"PanoramaCalibrationMode", "mode"}, 2, "factory", "factory"},
        {kDorvexCalibrationFormat, {"PanoramaCalibration", "Rotation", "roll"}, 0, "-35", "-35"},
        {kDorvexCorrectionsFormat, {"PanoramaCorrections", "enabled"}, 2, "true", "true"},
    };
    for (const Case& c : cases) {
        // Uses channel 2, so these paths differ from the channel 1 documents that doc_path names.
        ASSERT_TRUE(DorvexReadModifyWrite(c.format, 2, {{c.keys, c.kind, c.value}})) << c.format;
        std::string reply;
        // Reading back with a GET built from the same format and channel checks that the write and
        // the read address one document.
        ASSERT_TRUE(DevicePassThrough(g_DeviceSession.lLoginID, BuildDorvexRequest(c.format, "GET", 2), "", reply));
        std::string value;
        ASSERT_TRUE(GetJsonValue(reply, c.keys, c.kind, value));
        EXPECT_EQ(value, c.read_back) << c.format;
    }
    std::string reply;
    ASSERT_TRUE(DevicePassThrough(g_DeviceSession.lLoginID, BuildDorvexRequest(kDorvexCapabilitiesFormat, "GET", 2), "",
                                  reply));
    std::string value;
    // The capabilities document is only read here; its distance range gives @max 100.
    EXPECT_TRUE(GetJsonValue(reply, {"PanoramaCalibrationCap", "distance", "@max"}, 0, value));
    EXPECT_EQ(value, "100");
    // The method starts the line, the channel goes into the path, and the line ends with \r\n.
    EXPECT_EQ(BuildDorvexRequest(kDorvexCorrectionsFormat, "PUT", 3),
              "PUT /DORVEX/Panorama/channels/3/corrections?format=json\r\n");
}

}  // namespace
