// The picture archive's header check against the archiver itself: for every archive the check
// passes, GNU tar's listing of the same bytes (`tar -tv --numeric-owner`) names the same members in
// the same order, of the same kinds and sizes. Any difference is a desync: the check read one
// archive and tar would unpack another.
#include "fuzz_target.h"

#include "archive_check.h"
#include "os/files.h"
#include "raw_tar.h"
#include "tar_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace {

// tar's default quoting of a name in its listing: C escapes for the usual control characters, a
// doubled backslash, three octal digits for every other byte outside printable ASCII.
std::string quoted(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += ch;
                } else {
                    char octal[8];
                    std::snprintf(octal, sizeof octal, "\\%03o", c);
                    out += octal;
                }
        }
    }
    return out;
}

struct tar_run {
    std::string out;
    std::string err;
};

// Runs the system's tar on the archive file, its output and errors into files; the C locale and
// universal time make the listing's text the same on every machine.
tar_run list_with_tar(const char* archive) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "listing.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"tar", "-tv", "--numeric-owner", "-f", archive, nullptr};
    std::vector<std::string> env_text{"LC_ALL=C", "TZ=UTC0"};
    if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, "tar", &actions, nullptr, const_cast<char* const*>(argv), env.data());
    posix_spawn_file_actions_destroy(&actions);
    FUZZ_CHECK(started == 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    tar_run run;
    qvs::os::read_file("listing.txt", run.out);
    qvs::os::read_file("errors.txt", run.err);
    return run;
}

bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// One listing line: "<mode> <uid>/<gid> <size> <date> <time> <name>", or with a time outside the
// calendar "<mode> <uid>/<gid> <size> <seconds> <name>". False for any other shape.
bool parse_line(const std::string& line, char& kind, std::uint64_t& size, std::string& name) {
    if (line.size() < 12 || line[10] != ' ') return false;
    kind = line[0];
    std::size_t pos = line.find(' ', 11);  // after the owner
    if (pos == std::string::npos) return false;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos || !all_digits(line, pos, end) || end - pos > 20) return false;
    size = std::stoull(line.substr(pos, end - pos));
    pos = end + 1;
    end = line.find(' ', pos);
    if (end == std::string::npos) return false;
    const std::string date = line.substr(pos, end - pos);
    const std::size_t dash = date.find('-', 1);
    if (dash != std::string::npos && date.size() >= dash + 6 && all_digits(date, 0, dash) && date[dash + 3] == '-') {
        // A calendar date, then the time of day.
        pos = end + 1;
        end = line.find(' ', pos);
        if (end == std::string::npos || end - pos != 5 || line[pos + 2] != ':') return false;
    } else if (!all_digits(date, date[0] == '-' ? 1 : 0, date.size())) {
        return false;
    }
    name = line.substr(end + 1);
    return true;
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    using qvs::emulator::tar_member;
    std::vector<tar_member> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back({tar_member::regular, "qvs_chan_" + std::to_string(i) + ".jpg", "picture", ""});
    auto with_folders = pictures;
    with_folders.push_back({tar_member::folder, "sub/", "", ""});
    with_folders.push_back({tar_member::regular, "sub/a.jpg", "x", ""});
    with_folders.push_back({tar_member::regular, "./b/c\t d\\e\x01\xff.jpg", std::string(700, 'y'), ""});
    raw_tar::header prefixed;
    prefixed.name = "p.jpg";
    prefixed.prefix = "sub/deeper";
    prefixed.size = 1;
    raw_tar::header gnu_prefixed = prefixed;
    gnu_prefixed.gnu_magic = true;
    raw_tar::header long_name;
    long_name.name = "././@LongLink";
    long_name.type = 'L';
    long_name.gnu_magic = true;
    const std::string long_text = std::string(150, 'l') + ".jpg";
    long_name.size = long_text.size() + 1;
    raw_tar::header base256;
    base256.name = "b.jpg";
    base256.size_field = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x03", 12);
    raw_tar::header folder;
    folder.name = "d";
    folder.type = '5';
    std::vector<tar_member> many;
    for (int i = 0; i < 64; ++i) many.push_back({tar_member::folder, "f" + std::to_string(i) + "/", "", ""});
    raw_tar::header fifo;
    fifo.name = "pipe";
    fifo.type = '6';
    return {
        // Blanks and tabs around a record's length, which tar skips: a check that took exactly one
        // blank read "NN  size=0" as an unknown key and skipped what tar unpacks next.
        raw_tar::hostile::behind_a_spelled_size("  ", raw_tar::symlink("evil", "/etc")),
        raw_tar::hostile::behind_a_spelled_size(" \t", raw_tar::block(fifo)),
        raw_tar::pax(raw_tar::pax_record_spelled(" ", "  ", "path", "qvs_chan_0.jpg") +
                     raw_tar::pax_record_spelled("", " \t", "size", "3")) +
            raw_tar::file("a.jpg", "abc") + raw_tar::end(),
        qvs::emulator::build_tar(pictures),
        qvs::emulator::build_tar(with_folders),
        qvs::emulator::build_tar(many),
        raw_tar::block(prefixed) + raw_tar::padded("x") + raw_tar::block(gnu_prefixed) + raw_tar::padded("x") +
            raw_tar::end(),
        raw_tar::block(long_name) + raw_tar::padded(long_text + '\0') + raw_tar::file("short.jpg", "x") +
            raw_tar::block(folder) + raw_tar::end(),
        raw_tar::pax(raw_tar::pax_record("path", "pax.jpg")) + raw_tar::block(long_name) +
            raw_tar::padded(long_text + '\0') + raw_tar::file("short.jpg", "x") + raw_tar::end(),
        raw_tar::block(long_name) + raw_tar::padded(long_text + '\0') +
            raw_tar::pax(raw_tar::pax_record("size", "3") + raw_tar::pax_record("mtime", "1.25")) +
            raw_tar::file("short.jpg", "abc") + raw_tar::end(),
        raw_tar::pax(raw_tar::pax_record("path", "one.jpg")) + raw_tar::pax(raw_tar::pax_record("uid", "7")) +
            raw_tar::file("two.jpg", "x") + raw_tar::end(),
        raw_tar::pax(
            raw_tar::pax_record("atime", "1") + raw_tar::pax_record("ctime", "2") + raw_tar::pax_record("uname", "u") +
            raw_tar::pax_record("gname", "g") + raw_tar::pax_record("gid", "9") + raw_tar::pax_record("comment", "c") +
            raw_tar::pax_record("charset", "ISO-IR 10646 2000 UTF-8") + raw_tar::pax_record("hdrcharset", "BINARY") +
            raw_tar::pax_record("SCHILY.xattr.user.a", "b") + raw_tar::pax_record("LIBARCHIVE.x", "y")) +
            raw_tar::file("keys.jpg", "x") + raw_tar::end(),
        raw_tar::block(base256) + raw_tar::padded("abc") + raw_tar::end(),
        raw_tar::file("no-end.jpg", "x"),
        raw_tar::file("lone.jpg", "x") + std::string(512, '\0') + raw_tar::symlink("evil", "/etc") + raw_tar::end(),
        // Read one way by a naive check and another by tar.
        raw_tar::hostile::behind_a_global_header(
            raw_tar::old_gnu_sparse("qvs_chan_0.jpg", "\xff\xd8picture", 1ull << 36)),
        raw_tar::hostile::behind_a_global_header(raw_tar::symlink("evil", "/etc")),
        raw_tar::hostile::stacked_extended_headers("/etc"),
        raw_tar::hostile::extended_path_with_a_zero(),
        raw_tar::hostile::lzma_signature(),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_quiet_output();
    fuzz_work_folder();
    const std::string archive(reinterpret_cast<const char*>(data), size);
    const ArchiveCheck check = CheckArchiveBytes(archive);
    // A refused archive is never unpacked: only what the check passes must agree with tar.
    if (!check.safe) return 0;
    FUZZ_CHECK(qvs::os::write_file("qvs.tar", archive));
    const tar_run run = list_with_tar("qvs.tar");
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < run.out.size();) {
        const std::size_t end = run.out.find('\n', pos);
        lines.push_back(run.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? run.out.size() : end + 1;
    }
    bool same = lines.size() == check.members.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) {
        char kind = 0;
        std::uint64_t listed_size = 0;
        std::string name;
        const ArchiveMember& m = check.members[i];
        same = parse_line(lines[i], kind, listed_size, name) && kind == m.kind && listed_size == m.size &&
               name == quoted(m.name);
    }
    // tar skipping to a header it finds further on is a desync even when the listing happens to agree.
    if (run.err.find("Skipping to next header") != std::string::npos) same = false;
    if (!same) {
        std::fprintf(stderr, "the check read %zu members:\n", check.members.size());
        for (const ArchiveMember& m : check.members)
            std::fprintf(stderr, "  %c %llu %s\n", m.kind, static_cast<unsigned long long>(m.size),
                         quoted(m.name).c_str());
        std::fprintf(stderr, "tar listed:\n%s%s", run.out.c_str(), run.err.c_str());
    }
    FUZZ_CHECK(same);
    return 0;
}
