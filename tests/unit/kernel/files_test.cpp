// Text and binary stream modes, Windows path syntax, and directory search.
#include "../../support/test_util.h"
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using test_util::temp_dir;

namespace {

// These are the same text on the two sides of text mode. Each of the three line feeds gains a CR
// on disk, so 18 characters become 21 bytes, while the lone CR after "two" stays single. The
// double line feed covers an empty line, and "end" covers a last line with no terminator.
const std::string caller_text = "one\ntwo\rthree\n\nend";
const std::string text_on_disk = "one\r\ntwo\rthree\r\n\r\nend";

// Writers return void because a gtest ASSERT_ macro leaves the function it stands in with a plain
// return. A failed assertion therefore ends only the writer, and the calling test still goes on to
// close the file.
typedef void (*writer)(CRT_FILE *, const std::string &);

void by_fputs(CRT_FILE *f, const std::string &s)
{
    ASSERT_GE(crt_fputs(s.c_str(), f), 0);
}
void by_fputc(CRT_FILE *f, const std::string &s)
{
    // The return value is the caller's character, not what was stored: a line feed must come back
    // as 10 although two bytes go to disk. The cast matches the C rule that fputc returns the
    // character as an unsigned char.
    for (char c : s)
        ASSERT_EQ(crt_fputc(c, f), (unsigned char)c);
}
void by_fprintf(CRT_FILE *f, const std::string &s)
{
    // The count is in the caller's characters, so 18 is expected in text mode too, not the 21
    // bytes that reach the disk.
    ASSERT_EQ(crt_fprintf(f, "%s", s.c_str()), (int)s.size());
}
void by_fwrite(CRT_FILE *f, const std::string &s)
{
    // With an item size of 1 the returned item count equals the characters handed in, again before
    // any CR is added.
    ASSERT_EQ(crt_fwrite(s.data(), 1, s.size(), f), s.size());
}

typedef std::string (*reader)(CRT_FILE *);

std::string by_fgets(CRT_FILE *f)
{
    std::string all;
    // Three characters fit beside the terminator, so "one" fills the buffer and the CR LF after it
    // is met by the next call. The pieces in text mode run "one", "\n", "two", "\rth", "ree" and
    // so on, which shows that the translation holds across calls.
    char line[4]; // small, so that lines arrive in pieces
    while (crt_fgets(line, sizeof line, f))
        all += line;
    return all;
}
std::string by_fgetc(CRT_FILE *f)
{
    std::string all;
    // c is an int so that EOF stays distinct from every byte value; a char could confuse it with
    // 0xFF.
    for (int c; (c = crt_fgetc(f)) != EOF;)
        all += (char)c;
    return all;
}
std::string by_fread(CRT_FILE *f)
{
    // The buffer is larger than the 22 bytes the test stores, so a single call takes everything
    // and comes back short. That short read is also what lets the caller expect the end-of-file
    // flag.
    char buffer[256];
    size_t n = crt_fread(buffer, 1, sizeof buffer, f);
    return std::string(buffer, n);
}

} // namespace

TEST(CrtFiles, WritersStoreLineFeedsAsCrLfInTextModeOnly)
{
    struct {
        const char *name;
        writer write;
    } writers[] = {
        {"fputs", by_fputs}, {"fputc", by_fputc}, {"fprintf", by_fprintf}, {"fwrite", by_fwrite}};
    // A mode with neither "t" nor "b" is expected to behave as text, so "w" and "wt" share one
    // result. Only "wb" leaves the caller's bytes alone.
    struct {
        const char *mode;
        const std::string *expected;
    } modes[] = {
        {"w", &text_on_disk}, {"wt", &text_on_disk}, {"w+t", &text_on_disk}, {"wb", &caller_text}};
    temp_dir dir;
    for (auto &w : writers) {
        for (auto &m : modes) {
            SCOPED_TRACE(std::string(w.name) + " " + m.mode);
            // All combinations reuse one path. Each mode here begins with "w" and so truncates,
            // which keeps the output of one combination out of the next.
            std::string path = dir.file("out.txt");
            CRT_FILE *f = crt_fopen(path.c_str(), m.mode);
            ASSERT_NE(f, nullptr);
            w.write(f, caller_text);
            // The file must be closed before it is read back by name, since written data may still
            // sit in the stream's buffer.
            ASSERT_EQ(crt_fclose(f), 0);
            EXPECT_EQ(test_util::read_file(path), *m.expected);
        }
    }
}

TEST(CrtFiles, ReadersGiveLineFeedsInTextModeAndKeepLoneCarriageReturns)
{
    struct {
        const char *name;
        reader read;
    } readers[] = {{"fgets", by_fgets}, {"fgetc", by_fgetc}, {"fread", by_fread}};
    // A CR at the very end has no LF after it and stays.
    const std::string disk = text_on_disk + "\r";
    // Text modes drop only a CR that stands directly before an LF, so both the CR after "two" and
    // the one at the very end survive. "rb" returns the disk bytes unchanged.
    struct {
        const char *mode;
        std::string expected;
    } modes[] = {{"r", caller_text + "\r"},
                 {"rt", caller_text + "\r"},
                 {"r+t", caller_text + "\r"},
                 {"rb", disk}};
    temp_dir dir;
    std::string path = dir.file("in.txt");
    test_util::write_file(path, disk);
    for (auto &r : readers) {
        for (auto &m : modes) {
            SCOPED_TRACE(std::string(r.name) + " " + m.mode);
            CRT_FILE *f = crt_fopen(path.c_str(), m.mode);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(r.read(f), m.expected);
            // This holds only if the reader really ran into the end, so a reader that stopped
            // early at the final CR would be noticed.
            EXPECT_TRUE(crt_feof(f));
            crt_fclose(f);
        }
    }
}

TEST(CrtFiles, PositionsAreByteOffsetsInTextMode)
{
    temp_dir dir;
    std::string path = dir.file("pos.txt");
    test_util::write_file(path, "ab\r\ncd\r\n");
    CRT_FILE *f = crt_fopen(path.c_str(), "r+t");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(crt_fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "ab\n");
    // The caller received three characters, but the position counts bytes on disk: "ab" plus CR LF
    // makes 4.
    EXPECT_EQ(crt_ftell(f), 4);
    // The pattern the log writers use: open for update, move to the end, append.
    ASSERT_EQ(crt_fseek(f, 0, CRT_SEEK_END), 0);
    EXPECT_EQ(crt_ftell(f), 8);
    // The stream stands at 8 here, and the two characters are stored as three bytes, which makes
    // the file 11 bytes long.
    crt_fputs("e\n", f);
    // C requires a seek or a flush between writing and reading on an update stream. Offset 4 is
    // the first byte of the second line, so the read below gives "cd" and the line just appended.
    ASSERT_EQ(crt_fseek(f, 4, CRT_SEEK_SET), 0);
    EXPECT_EQ(by_fgetc(f), "cd\ne\n");
    crt_fclose(f);
    EXPECT_EQ(test_util::read_file(path), "ab\r\ncd\r\ne\r\n");
}

TEST(CrtFiles, AppendAndModeErrors)
{
    temp_dir dir;
    std::string path = dir.file("log.txt");
    // The first pass creates the file and the second finds it there; two lines at the end prove
    // that "a" keeps the old content.
    for (int i = 0; i < 2; i++) {
        CRT_FILE *f = crt_fopen(path.c_str(), "a");
        ASSERT_NE(f, nullptr);
        crt_fputs("line\n", f);
        EXPECT_EQ(crt_fsync(f), 0);
        crt_fclose(f);
    }
    EXPECT_EQ(test_util::read_file(path), "line\r\nline\r\n");
    // The file exists at this point, so only the mode can cause the refusal: an empty one, an
    // unknown letter, text and binary together, and a plus sign before the letter.
    for (const char *bad : {"", "x", "rtb", "+r"})
        EXPECT_EQ(crt_fopen(path.c_str(), bad), nullptr) << bad;
    EXPECT_EQ(crt_fopen(dir.file("missing.txt").c_str(), "r"), nullptr);
}

// Only a regular file is opened, and the open never waits: a FIFO that nobody writes would
// otherwise hold the reader for ever.
TEST(CrtFiles, RegularOpenRefusesWhatIsNotARegularFile)
{
    temp_dir dir;
    std::string text = dir.file("motd.txt");
    {
        CRT_FILE *f = crt_fopen(text.c_str(), "w");
        ASSERT_NE(f, nullptr);
        crt_fputs("hello\n", f);
        crt_fclose(f);
    }
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CRT_FILE *f = crt_fopen_regular(text.c_str(), "rt");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(crt_fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "hello\n");
    crt_fclose(f);
    // The first three paths exist but are not regular files, and the fourth does not exist. The
    // last two name a file that opened just above, so there it is the mode that is refused: this
    // open is for reading only.
    const struct {
        std::string path;
        const char *mode;
        int error; // 0: whatever the open says
    } refused[] = {
        {fifo, "rt", EINVAL},        {dir.path(), "rt", EINVAL},
        {"/dev/null", "rt", EINVAL}, {dir.file("missing"), "rt", ENOENT},
        {text, "w", EINVAL},         {text, "r+", EINVAL},
    };
    for (const auto &c : refused) {
        // Cleared for each case, so that an error left by the previous one cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(crt_fopen_regular(c.path.c_str(), c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.error) << c.path << " " << c.mode;
    }
}

// A log appended to: created when missing, appended to when regular; a FIFO (read or not), a
// device or a directory is refused at once, so no writer ever waits or writes into nothing.
TEST(CrtFiles, RegularAppendRefusesWhatIsNotARegularFile)
{
    temp_dir dir;
    std::string log = dir.file("activity.log");
    // The first pass has to create the log and the second has to append to it, each through its
    // own open and close.
    for (const char *line : {"one\n", "two\n"}) {
        CRT_FILE *f = crt_fopen_regular_append(log.c_str(), "at");
        ASSERT_NE(f, nullptr);
        crt_fputs(line, f);
        EXPECT_EQ(crt_fclose(f), 0);
    }
    EXPECT_EQ(test_util::read_file(log), "one\r\ntwo\r\n");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    // Nobody has the FIFO open for reading yet. A plain open for writing would wait here, and a
    // non-blocking one would fail with ENXIO, so the expected EINVAL is the function's own answer.
    EXPECT_EQ(crt_fopen_regular_append(fifo.c_str(), "at"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // O_NONBLOCK lets this open return without a writer. While the descriptor is held, the system
    // would accept a writer on the FIFO, so the refusal in the table below must come from the
    // file's type. It therefore stays open until the loop is done.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A directory gives EISDIR here, the system's own error for opening one to write, where the
    // reading variant gives EINVAL. The last case shows that a missing file is created but a
    // missing parent directory is not.
    const struct {
        std::string path;
        const char *mode;
        int error;
    } refused[] = {
        {fifo, "at", EINVAL},       {"/dev/null", "ab", EINVAL},
        {dir.path(), "at", EISDIR}, {log, "w", EINVAL},
        {log, "a+", EINVAL},        {dir.file("missing/x.log"), "at", ENOENT},
    };
    for (const auto &c : refused) {
        errno = 0;
        EXPECT_EQ(crt_fopen_regular_append(c.path.c_str(), c.mode), nullptr)
            << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.error) << c.path << " " << c.mode;
    }
    close(reader);
}

TEST(Paths, BackslashesAndSlashesBothSeparate)
{
    temp_dir dir;
    std::string windows_dir = dir.path() + "\\sub";
    ASSERT_TRUE(CreateDirectoryA(windows_dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(windows_dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileAttributesA((dir.path() + "/sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);

    std::string file = windows_dir + "\\file.txt";
    CRT_FILE *f = crt_fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    crt_fputs("x", f);
    crt_fclose(f);
    EXPECT_EQ(test_util::read_file(dir.file("sub/file.txt")), "x");

    std::string moved = dir.path() + "\\sub/moved.txt";
    // Without flags the move works because the target name is still free. Its path mixes both
    // separators, and the rename after it puts the file back under the name that is then deleted.
    EXPECT_TRUE(MoveFileExA(file.c_str(), moved.c_str(), 0));
    EXPECT_EQ(crt_rename(moved.c_str(), file.c_str()), 0);
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    // Six bytes hold five characters and the terminator, so the converted path is cut after
    // "a/b/c".
    char out[6];
    EXPECT_STREQ(platform_native_path("a\\b\\cdefgh", out, sizeof out), "a/b/c");
}

TEST(Paths, RenamingOntoAnExistingFileNeedsReplace)
{
    temp_dir dir;
    std::string a = dir.file("a"), b = dir.file("b");
    test_util::write_file(a, "new");
    test_util::write_file(b, "old");
    // POSIX rename would silently replace the target; these calls keep the Windows rule that an
    // existing target is an error unless replacement is asked for.
    EXPECT_NE(crt_rename(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // Checked before the replacing move, to show that the two refused attempts left the target's
    // content alone.
    EXPECT_EQ(test_util::read_file(b), "old");
    EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(test_util::read_file(b), "new");
}

TEST(FindFiles, PatternsAndAttributes)
{
    temp_dir dir;
    test_util::write_file(dir.file("Plain.txt"), "12345");
    test_util::write_file(dir.file(".hidden"), "");
    test_util::write_file(dir.file("ro.txt"), "");
    chmod(dir.file("ro.txt").c_str(), 0444);
    mkdir(dir.file("sub").c_str(), 0777);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0666), 0);
    // Root may write anything, so the file is read-only only for others.
    const DWORD read_only =
        geteuid() == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;

    // Each pattern is appended to the directory's path and so brings its own separator. Matching
    // ignores case, but the stored spelling is returned: "/plain.txt" finds "Plain.txt". "*.*"
    // also matches names without a dot, such as "pipe". The lists are compared in order, so the
    // results must come sorted without regard to case, with "pipe" before "Plain.txt".
    struct {
        const char *pattern;
        std::vector<std::pair<std::string, DWORD>> expected;
    } cases[] = {
        {"\\*.TXT", {{"Plain.txt", FILE_ATTRIBUTE_NORMAL}, {"ro.txt", read_only}}},
        {"\\p?AIN.*", {{"Plain.txt", FILE_ATTRIBUTE_NORMAL}}},
        {"/plain.txt", {{"Plain.txt", FILE_ATTRIBUTE_NORMAL}}},
        {"\\.h*", {{".hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}},
        {"\\s*", {{"sub", FILE_ATTRIBUTE_DIRECTORY}}},
        {"\\pi?e", {{"pipe", FILE_ATTRIBUTE_DEVICE}}},
        {"\\*.*",
         {{".", FILE_ATTRIBUTE_DIRECTORY},
          {"..", FILE_ATTRIBUTE_DIRECTORY},
          {".hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
          {"pipe", FILE_ATTRIBUTE_DEVICE},
          {"Plain.txt", FILE_ATTRIBUTE_NORMAL},
          {"ro.txt", read_only},
          {"sub", FILE_ATTRIBUTE_DIRECTORY}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA((dir.path() + c.pattern).c_str(), &data);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        std::vector<std::pair<std::string, DWORD>> found;
        // FindFirstFileA has already filled data with the first match, so the body must run once
        // before FindNextFileA overwrites it.
        do {
            // Only the attributes this layer defines, not what the directory's parent allows.
            DWORD attributes = data.dwFileAttributes;
            if (strcmp(data.cFileName, "..") == 0)
                attributes &= ~FILE_ATTRIBUTE_READONLY;
            found.emplace_back(data.cFileName, attributes);
            if (strcmp(data.cFileName, "Plain.txt") == 0) {
                EXPECT_EQ(data.nFileSizeLow, 5u);
            }
        } while (FindNextFileA(search, &data));
        // This error tells a search that reached its end from one that broke off. It is read
        // before FindClose, which could change it.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        EXPECT_EQ(found, c.expected);
    }
    EXPECT_EQ(GetFileAttributesA(dir.file(".hidden").c_str()),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA("/dev/null"), FILE_ATTRIBUTE_DEVICE);
}

TEST(FindFiles, FailuresSayWhy)
{
    temp_dir dir;
    WIN32_FIND_DATAA data;
    // The two errors differ by what is missing: in the first case the directory exists but nothing
    // in it matches, in the second the directory itself does not exist.
    struct {
        std::string pattern;
        DWORD error;
    } cases[] = {{dir.file("nothing*"), ERROR_FILE_NOT_FOUND},
                 {dir.file("missing\\*"), ERROR_PATH_NOT_FOUND}};
    for (auto &c : cases) {
        EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
    }
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}
