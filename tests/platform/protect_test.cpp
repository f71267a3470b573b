/*
 * Tests qvs::protect, which turns a password into a one-line protected form using a key file and
 * back again. The fixture points the key folder into a fresh temp_folder before each test and
 * resets it after, so every test makes its own key. The checks cover round trips, the modes of the
 * key folder and key file, fresh randomness per call, plain and empty lines passing through,
 * tampered or foreign lines reading as empty with a log line, and reads that never create a key.
 */
#include "protect/protect.h"

#include "os/debug_output.h"
#include "os/files.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class Protect : public ::testing::Test {
protected:
    void SetUp() override { qvs::protect::set_key_folder(home_ / "config/trevasc"); }
    void TearDown() override { qvs::protect::set_key_folder(""); }
    temp_folder home_;
};

TEST_F(Protect, RoundTripWithPrivateKeyFile) {
    // The passwords include spaces, quotes, semicolons, non-ASCII bytes and a single character.
    for (const std::string password : {"admin12345", "p@ss word;with\"quotes", "\xe5\xaf\x86\xe7\xa0\x81", "x"}) {
        std::string line;
        ASSERT_TRUE(qvs::protect::protect_password(password, line));
        EXPECT_TRUE(qvs::protect::is_protected_line(line));
        if (password.size() >= 6) {  // a short text can occur in base64 by chance
            EXPECT_EQ(line.find(password), std::string::npos) << "the password is not stored in the clear";
        }
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // was_plain starts true, so the call itself must set it to false for a protected line.
        bool was_plain = true;
        EXPECT_EQ(qvs::protect::unprotect_password(line, &was_plain), password);
        EXPECT_FALSE(was_plain);
    }
    struct stat folder_st, key_st;
    ASSERT_EQ(::stat((home_ / "config/trevasc").c_str(), &folder_st), 0);
    ASSERT_EQ(::stat(qvs::protect::key_file_path().c_str(), &key_st), 0);
    // Only the owner may use the folder (0700) and the key file (0600); the key is 32 bytes.
    EXPECT_EQ(folder_st.st_mode & 0777, 0700u);
    EXPECT_EQ(key_st.st_mode & 0777, 0600u);
    EXPECT_EQ(key_st.st_size, 32);
}

TEST_F(Protect, SameValueGivesDifferentLines) {
    std::string a, b;
    ASSERT_TRUE(qvs::protect::protect_password("secret", a));
    ASSERT_TRUE(qvs::protect::protect_password("secret", b));
    // The same password protected twice gives different lines, so each call adds fresh randomness.
    EXPECT_NE(a, b);
}

TEST_F(Protect, EmptyStaysEmptyAndPlainLinesReadAsThemselves) {
    std::string line = "junk";
    // An empty password gives an empty line, overwriting the earlier "junk".
    ASSERT_TRUE(qvs::protect::protect_password("", line));
    EXPECT_EQ(line, "");
    bool was_plain = true;
    EXPECT_EQ(qvs::protect::unprotect_password("", &was_plain), "");
    EXPECT_FALSE(was_plain);

    // An older file's plain password is read as it is and protected on the next write.
    EXPECT_EQ(qvs::protect::unprotect_password("plain-old", &was_plain), "plain-old");
    EXPECT_TRUE(was_plain);
    std::string rewritten;
    ASSERT_TRUE(qvs::protect::protect_password("plain-old", rewritten));
    EXPECT_TRUE(qvs::protect::is_protected_line(rewritten));
    EXPECT_EQ(qvs::protect::unprotect_password(rewritten), "plain-old");
}

TEST_F(Protect, ForeignOrTamperedLinesReadAsEmptyWithALogLine) {
    std::string line;
    ASSERT_TRUE(qvs::protect::protect_password("admin12345", line));

    std::string tampered = line;
    // A character well inside the text: all its bits count (the last ones may be padding).
    tampered[30] = tampered[30] == 'A' ? 'B' : 'A';
    std::vector<std::string> lines;
    auto previous = qvs::os::set_debug_sink([&](const std::string& t) { lines.push_back(t); });
    // These four lines, plus the foreign line below, account for the five log lines expected, and
    // none of the lines may contain the password.
    const std::string garbage[] = {tampered, "QVSP1:", "QVSP1:not base64 !!", "QVSP1:QUJD"};
    for (const auto& g : garbage) EXPECT_EQ(qvs::protect::unprotect_password(g), "") << g;

    // Another user's key: same line, different key file.
    temp_folder other;
    qvs::protect::set_key_folder(other / "trevasc");
    std::string foreign_key_line;
    ASSERT_TRUE(qvs::protect::protect_password("theirs", foreign_key_line));
    qvs::protect::set_key_folder(home_ / "config/trevasc");
    EXPECT_EQ(qvs::protect::unprotect_password(foreign_key_line), "");
    qvs::os::set_debug_sink(previous);

    EXPECT_EQ(lines.size(), 5u);
    for (const auto& l : lines) EXPECT_EQ(l.find("admin12345"), std::string::npos);
    EXPECT_EQ(qvs::protect::unprotect_password(line), "admin12345") << "the good line still reads";
}

TEST_F(Protect, MissingKeyDoesNotCreateOneOnRead) {
    std::string line;
    ASSERT_TRUE(qvs::protect::protect_password("abc", line));
    ASSERT_TRUE(qvs::os::delete_file(qvs::protect::key_file_path()));
    // The sink swallows the failure's log line for this read.
    auto previous = qvs::os::set_debug_sink([](const std::string&) {});
    EXPECT_EQ(qvs::protect::unprotect_password(line), "");
    qvs::os::set_debug_sink(previous);
    // A read with the key file gone returns empty and leaves no key file behind.
    EXPECT_FALSE(qvs::os::file_exists(qvs::protect::key_file_path()));
}

}  // namespace
