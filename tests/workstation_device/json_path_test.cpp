/*
 * Tests reading and writing one value in a JSON text, where the value is found by a path of object
 * keys. GetJsonValue is called with a key vector or with a pointer and count, and SetJsonValue
 * with either form; each test is driven by a table of paths, kinds, values and expected log lines.
 * The tests also check that documents which cannot be read fail without change. Results are
 * compared to what the fixture's log captured and, for writes, to an expected document printed by
 * cJSON.
 */
#include "json_path.h"

#include "device_fixture.h"

#include <cjson/cJSON.h>

namespace {

// Prints a JSON text the way the writer does, so documents compare by content and order.
std::string formatted(const std::string& json) {
    // A text that does not parse gives a null root; the null check on the printed text then turns
    // it into an empty string.
    cJSON* root = cJSON_Parse(json.c_str());
    char* p = cJSON_Print(root);
    std::string out = p ? p : "";
    cJSON_free(p);
    cJSON_Delete(root);
    return out;
}

using JsonPath = Workstation;

// Per the table, keys match in any case, and the log names a key as the caller spelled it. Kind 0
// gives whole numbers (0.5 reads as "0", true as "1", a string as "0"), kind 1 gives six decimals,
// and kind 2 gives only string text ("" for a number or an unknown kind).
TEST_F(JsonPath, ReadByKeyPathTable) {
    // The percent signs in "pct" check that a read value is logged as data, not used as a format.
    const std::string cal =
        R"({"PanoramaCalibration":{"Rotation":{"fovx":1000,"FOVY":0.5,"accurary":" hight ","yaw":-150,)"
        R"("flag":true,"name":"x"},"list":[1,2]},"pct":"100%s%n"})";
    struct Case {
        std::vector<std::string> keys;
        int kind;
        bool found;
        std::string value;
        std::string log;
    } cases[] = {
        {{"PanoramaCalibration", "Rotation", "FOVX"}, 0, true, "1000", "Node[FOVX] value got is 1000"},
        {{"panoramacalibration", "ROTATION", "fovy"}, 1, true, "0.500000", "Node[fovy] value got is 0.500000"},
        {{"PanoramaCalibration", "Rotation", "FOVY"}, 0, true, "0", "Node[FOVY] value got is 0"},
        {{"PanoramaCalibration", "Rotation", "yaw"}, 1, true, "-150.000000", ""},
        {{"PanoramaCalibration", "Rotation", "accurary"}, 2, true, " hight ", ""},
        {{"PanoramaCalibration", "Rotation", "FOVX"}, 2, true, "", "Node[FOVX] value got is "},
        {{"PanoramaCalibration", "Rotation", "flag"}, 0, true, "1", ""},
        {{"PanoramaCalibration", "Rotation", "name"}, 0, true, "0", ""},
        {{"PanoramaCalibration", "Rotation", "FOVX"}, 7, true, "", ""},
        {{"pct"}, 2, true, "100%s%n", "Node[pct] value got is 100%s%n"},
        {{"PanoramaCalibration", "Rotation", "roll"}, 0, false, "", "[2][roll] is absent."},
        {{"PanoramaCalibration", "Missing", "FOVX"}, 0, false, "", "[1][Missing] is absent."},
        {{"Absent"}, 0, false, "", "[0][Absent] is absent."},
        {{"PanoramaCalibration", "list", "0"}, 0, false, "", "[2][0] is absent."},
        {{"PanoramaCalibration", "Rotation", "yaw", "deeper"}, 0, false, "", "[3][deeper] is absent."},
    };
    // On a failed read, the log gives the path depth that failed and that key: an array or a
    // number met partway is absent at the next key.
    for (const Case& c : cases) {
        clear_log();
        // Seeding with "before" shows that a failed read leaves the output untouched.
        std::string value = "before";
        EXPECT_EQ(GetJsonValue(cal, c.keys, c.kind, value), c.found) << c.keys.back();
        EXPECT_EQ(value, c.found ? c.value : "before") << c.keys.back();
        // An empty expected log means the case does not check logging.
        if (!c.log.empty()) {
            const auto lines = log_lines();
            ASSERT_EQ(lines.size(), 1u) << c.keys.back();
            EXPECT_EQ(lines[0], c.log);
        }
    }
}

// Empty, truncated and non-object documents and a null key list all fail. A failed SetJsonValue
// leaves the document as it was.
TEST_F(JsonPath, DocumentsThatCannotBeRead) {
    std::string value;
    const char* keys[] = {"a"};
    EXPECT_FALSE(GetJsonValue("", keys, 1, 0, value));
    EXPECT_FALSE(GetJsonValue("{\"a\":1}", nullptr, 1, 0, value));
    EXPECT_FALSE(GetJsonValue("{\"a\":", keys, 1, 0, value));
    EXPECT_FALSE(GetJsonValue("[{\"a\":1}]", keys, 1, 0, value));
    std::string doc = "{\"a\":";
    EXPECT_FALSE(SetJsonValue(doc, keys, 1, 0, "1"));
    EXPECT_EQ(doc, "{\"a\":");
    doc.clear();
    EXPECT_FALSE(SetJsonValue(doc, keys, 1, 0, "1"));
    EXPECT_EQ(log_lines().size(), 1u) << "only the array document logs its absent key";

    // Only one whole document reads: text run on after it, or a second document, would be
    // dropped by the next write.
    for (const std::string& text : {std::string("{\"a\":\"x\"} trailing"), std::string("{\"a\":1}{\"a\":2}"),
                                    std::string("{\"a\":1}\0{\"b\":2}", 15), std::string("{\"a\":1}\f")}) {
        // The cases cover text trailing the object, a second object, a second object behind an
        // embedded zero byte (the length 15 keeps it), and a trailing form feed.
        EXPECT_FALSE(GetJsonValue(text, keys, 1, 0, value)) << text;
        std::string changed = text;
        EXPECT_FALSE(SetJsonValue(changed, keys, 1, 0, "5")) << text;
        EXPECT_EQ(changed, text);
    }
    // Spaces, tabs and line breaks around the object are accepted, unlike the form feed above.
    EXPECT_TRUE(GetJsonValue(" {\"a\":7} \r\n\t", keys, 1, 0, value));
    EXPECT_EQ(value, "7");
}

// A write keeps the key's place among its siblings but renames it to the caller's spelling, "fovx"
// becoming "FOVX". It also replaces any node kind, the string version becoming -7 and an object
// becoming a string.
TEST_F(JsonPath, ReplaceKeepsPositionTakesCallersSpellingAndLeavesTheRest) {
    const std::string doc = R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"fovx":9000,"FOVY":5000,)"
                            R"("accurary":"low","centerX":4080},"unknown":{"keep":[1,"two",null]}}})";
    struct Case {
        std::vector<std::string> keys;
        int kind;
        std::string value;
        std::string expected;
    } cases[] = {
        {{"PanoramaCalibration", "Rotation", "FOVX"},
         0,
         "12abc",
         R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"FOVX":12,"FOVY":5000,"accurary":"low","centerX":4080},"unknown":{"keep":[1,"two",null]}}})"},
        {{"PanoramaCalibration", "Rotation", "accurary"},
         2,
         "hight",
         R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"fovx":9000,"FOVY":5000,"accurary":"hight","centerX":4080},"unknown":{"keep":[1,"two",null]}}})"},
        {{"PanoramaCalibration", "Rotation", "FOVY"},
         1,
         "2.5e1",
         R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"fovx":9000,"FOVY":25,"accurary":"low","centerX":4080},"unknown":{"keep":[1,"two",null]}}})"},
        {{"PanoramaCalibration", "Rotation", "centerX"},
         0,
         "not a number",
         R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"fovx":9000,"FOVY":5000,"accurary":"low","centerX":0},"unknown":{"keep":[1,"two",null]}}})"},
        {{"PanoramaCalibration", "VERSION"},
         0,
         "-7",
         R"({"PanoramaCalibration":{"VERSION":-7,"Rotation":{"fovx":9000,"FOVY":5000,"accurary":"low","centerX":4080},"unknown":{"keep":[1,"two",null]}}})"},
        {{"PanoramaCalibration", "unknown"},
         2,
         "flat",
         R"({"PanoramaCalibration":{"version":"1.0","Rotation":{"fovx":9000,"FOVY":5000,"accurary":"low","centerX":4080},"unknown":"flat"}})"},
    };
    for (const Case& c : cases) {
        std::string d = doc;
        ASSERT_TRUE(SetJsonValue(d, c.keys, c.kind, c.value)) << c.keys.back();
        // SetJsonValue leaves the document in cJSON's printed layout, so the expected text is
        // printed the same way before comparing.
        EXPECT_EQ(d, formatted(c.expected)) << c.keys.back();
    }
    std::string d = doc;
    // A write to an absent key fails, keeps the document and logs the same message as a read.
    EXPECT_FALSE(SetJsonValue(d, {"PanoramaCalibration", "Rotation", "roll"}, 0, "1"));
    EXPECT_EQ(d, doc);
    EXPECT_EQ(log_lines().back(), "[2][roll] is absent.");
}

}  // namespace
