// The fixture positions file and the names of a station's records: every line a file may hold,
// read or refused in words naming its line, and the operator's names kept or refused.
#include "Positions.h"
#include "StationNames.h"

#include "TestPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ::PrintTo;   // table rows print as their names

// One row of the positions table: the raw bytes of a file, and either the exact refusal
// ParsePositions must give or the address-to-position pairs it must read.
struct TPositionsCase {
    const char* Name;
    QByteArray Text;
    const char* Error;                                       // "": read; else the refusal
    // Defaults to empty, so refused rows leave it out; it is compared only when the file was read.
    QList<std::pair<const char*, const char*>> Names = {};   // address, position
};

class PositionsFile : public ::testing::TestWithParam<TPositionsCase> {};

// Each row is parsed under the file name "fixture.txt", which every refusal names and which the
// result must keep in positions.File.
TEST_P(PositionsFile, IsReadOrRefusedInWordsNamingItsLine)
{
    const TPositionsCase& c = GetParam();
    TPositions positions;
    QString error;
    const bool read = ParsePositions(c.Text, QStringLiteral("fixture.txt"), positions, error);
    // The message is compared whole. An empty Error in the row means the parse must leave error
    // empty.
    EXPECT_EQ(error, QString::fromUtf8(c.Error));
    // The return value must agree with the message: a success that reports something, or a failure
    // without words, fails here.
    EXPECT_EQ(read, error.isEmpty());
    // Nothing is checked of what a refused parse leaves in positions.
    if (!read)
        return;
    QHash<QString, QString> expected;
    // Addresses are plain ASCII and are taken as Latin-1. Names go through UTF-8 so that a row
    // such as "Ä1" compares as the same QString the parser makes.
    for (const auto& [address, name] : c.Names)
        expected.insert(QLatin1String(address), QString::fromUtf8(name));
    EXPECT_EQ(positions.Names, expected);
    EXPECT_EQ(positions.File, QStringLiteral("fixture.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PositionsFile,
    ::testing::Values(
        TPositionsCase{"plain", "127.0.0.2 A1\n127.0.0.3 A2\n", "", {{"127.0.0.2", "A1"}, {"127.0.0.3", "A2"}}},
        TPositionsCase{"comments_blank_lines_tabs_crlf_and_no_last_newline",
                       "# fixture 1\r\n\r\n  \t\n127.0.0.2\tA1   # upper left\r\n   127.0.0.3  B6",
                       "",
                       {{"127.0.0.2", "A1"}, {"127.0.0.3", "B6"}}},
        TPositionsCase{
            "address_written_with_leading_zeros_is_the_unit_s", "010.000.000.009 D6\n", "", {{"10.0.0.9", "D6"}}},
        TPositionsCase{"utf8_name", "127.0.0.2 Ä1\n", "", {{"127.0.0.2", "Ä1"}}},
        TPositionsCase{"duplicate_address", "127.0.0.2 A1\n127.0.0.3 A2\n127.0.0.2 A3\n",
                       "fixture.txt line 3: 127.0.0.2 is listed on line 1 already"},
        TPositionsCase{"duplicate_address_written_otherwise", "127.0.0.2 A1\n127.0.0.02 A2\n",
                       "fixture.txt line 2: 127.0.0.2 is listed on line 1 already"},
        TPositionsCase{"duplicate_name", "127.0.0.2 A1\n\n127.0.0.4 A1\n",
                       "fixture.txt line 3: position A1 is given on line 1 already"},
        TPositionsCase{"malformed_address", "127.0.0 A1\n", "fixture.txt line 1: not a unit's IP address: \"127.0.0\""},
        TPositionsCase{"address_out_of_range", "# x\n127.0.0.256 A1\n",
                       "fixture.txt line 2: not a unit's IP address: \"127.0.0.256\""},
        TPositionsCase{"broadcast_is_no_unit", "255.255.255.255 A1\n",
                       "fixture.txt line 1: not a unit's IP address: \"255.255.255.255\""},
        TPositionsCase{"no_address_is_no_unit", "0.0.0.0 A1\n",
                       "fixture.txt line 1: not a unit's IP address: \"0.0.0.0\""},
        TPositionsCase{"name_missing", "127.0.0.2\n", "fixture.txt line 1: give ADDRESS NAME, not one word"},
        TPositionsCase{"name_with_a_blank", "127.0.0.2 A 1\n",
                       "fixture.txt line 1: give ADDRESS NAME: a name without blanks"},
        TPositionsCase{
            "name_with_a_control_character",
            QByteArray("127.0.0.2 A\x01"
                       "1\n"),
            "fixture.txt line 1: the position after 127.0.0.2: holds control characters (newlines, tabs, line "
            "separators, direction overrides)"},
        TPositionsCase{
            "name_with_a_nul",
            QByteArray("127.0.0.2 A\0"
                       "1\n",
                       14),
            "fixture.txt line 1: the position after 127.0.0.2: holds control characters (newlines, tabs, line "
            "separators, direction overrides)"},
        TPositionsCase{
            "line_ending_in_two_carriage_returns", "127.0.0.2 A1\r\r\n",
            "fixture.txt line 1: the position after 127.0.0.2: holds control characters (newlines, tabs, line "
            "separators, direction overrides)"},
        TPositionsCase{"name_not_utf8",
                       "127.0.0.2 A1\n127.0.0.3 A\xff"
                       "2\n",
                       "fixture.txt line 2: not UTF-8 text"},
        TPositionsCase{"name_too_long", "127.0.0.2 AAAAAAAAAAAAAAAAA\n",
                       "fixture.txt line 1: the position after 127.0.0.2: longer than 16 characters"},
        TPositionsCase{"nothing_but_comments", "# none yet\n\n",
                       "fixture.txt: lists no position (one ADDRESS NAME a line)"},
        TPositionsCase{"empty", "", "fixture.txt: lists no position (one ADDRESS NAME a line)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Refusals made before any line is parsed: the file cannot be opened, it is not a plain file, or
// it is too large. A small plain file is then read to show the lookups.
TEST(Positions, FileThatCannotBeReadOrIsNoPositionsFileIsRefusedInWords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TPositions positions;
    QString error;
    // Only the prefix is checked, since what follows the colon is the reason the system gives for
    // the failed open.
    EXPECT_FALSE(ReadPositions(dir.filePath(QStringLiteral("missing.txt")), positions, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("can't read the positions file ") +
                                 dir.filePath(QStringLiteral("missing.txt")) + QStringLiteral(": ")))
        << error.toStdString();
    // A folder or a pipe is refused unopened: opening a pipe waits for a writer.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The FIFO is created with owner read and write only; mkfifo returns 0 when it succeeds.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A folder, a named pipe and a character device that never ends must all be refused by kind,
    // each with the same wording around its own path.
    for (const QString& path : {dir.path(), fifo, QStringLiteral("/dev/zero")}) {
        // The same positions and error are reused, so each pass overwrites the message of the one
        // before.
        EXPECT_FALSE(ReadPositions(path, positions, error));
        EXPECT_EQ(error, QStringLiteral("the positions file ") + path +
                             QStringLiteral(" is not a plain file (a device, a pipe or a folder is not read)"));
    }
    // A file far longer than a fixture's is read no further than a positions file could be.
    QFile big(dir.filePath(QStringLiteral("big.txt")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // At 2 MiB the zero-filled file is twice the 1 MiB limit, and its size alone is what the
    // expected message blames.
    ASSERT_TRUE(big.resize(2 * 1024 * 1024));
    big.close();
    EXPECT_FALSE(ReadPositions(big.fileName(), positions, error));
    EXPECT_EQ(error, QStringLiteral("the positions file ") + big.fileName() +
                         QStringLiteral(" is longer than 1 MiB: no positions file"));

    QFile file(dir.filePath(QStringLiteral("fixture.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.2 A1\n");
    file.close();
    // A one-line plain file is the smallest that reads.
    ASSERT_TRUE(ReadPositions(file.fileName(), positions, error)) << error.toStdString();
    // NameOf gives the position of a listed address, and an empty QString for one the file does
    // not list.
    EXPECT_EQ(positions.NameOf(QStringLiteral("127.0.0.2")), QStringLiteral("A1"));
    EXPECT_EQ(positions.NameOf(QStringLiteral("127.0.0.3")), QString());
    // Lists is what tells an unlisted address apart, since an empty name cannot.
    EXPECT_FALSE(positions.Lists(QStringLiteral("127.0.0.3")));
}

// One row for operator names: the text given, the text OperatorName keeps, and the refusal
// OperatorNameRefusal gives for the kept text.
struct TOperatorCase {
    const char* Name;
    QString Given;
    QString Kept;
    const char* Refusal;   // "": kept
};

class OperatorNames : public ::testing::TestWithParam<TOperatorCase> {};

TEST_P(OperatorNames, AreKeptWithoutTheirEndBlanksOrRefusedInWords)
{
    // Trimming comes first and the refusal is judged on what was kept. A name of blanks alone
    // therefore trims to empty and is refused as empty.
    const QString kept = OperatorName(GetParam().Given);
    EXPECT_EQ(kept, GetParam().Kept);
    EXPECT_EQ(OperatorNameRefusal(kept), QString::fromUtf8(GetParam().Refusal));
}

// This wording is shared word for word with the positions refusals above.
const char* const NoControl = "holds control characters (newlines, tabs, line separators, direction overrides)";

// A trailing no-break space is dropped as a blank, but a newline at the end is kept and refused.
// Length is counted in characters, not 16-bit units: 64 is the largest accepted, and the
// 10240-character row still gets the same 64-character refusal.
INSTANTIATE_TEST_SUITE_P(
    StationNames, OperatorNames,
    ::testing::Values(
        TOperatorCase{"plain", QStringLiteral("Anna Berg"), QStringLiteral("Anna Berg"), ""},
        TOperatorCase{"end_blanks_dropped", QStringLiteral("  Anna Berg \u00a0"), QStringLiteral("Anna Berg"), ""},
        TOperatorCase{"empty", QString(), QString(), "empty or blanks alone"},
        TOperatorCase{"only_blanks", QStringLiteral("   "), QString(), "empty or blanks alone"},
        TOperatorCase{"newline_inside", QStringLiteral("Anna\nBerg"), QStringLiteral("Anna\nBerg"), NoControl},
        TOperatorCase{"newline_at_the_end_is_not_dropped", QStringLiteral("Anna\n"), QStringLiteral("Anna\n"),
                      NoControl},
        // A next-line control counts as white space to Qt, but is no blank to drop.
        TOperatorCase{"next_line_control_at_the_start", QStringLiteral("\u0085Anna"), QStringLiteral("\u0085Anna"),
                      NoControl},
        TOperatorCase{"tab", QStringLiteral("Anna\tBerg"), QStringLiteral("Anna\tBerg"), NoControl},
        TOperatorCase{"nul", QString(QStringLiteral("Anna")).append(QChar(0)),
                      QString(QStringLiteral("Anna")).append(QChar(0)), NoControl},
        TOperatorCase{"direction_override", QStringLiteral("Anna\u202eBerg"), QStringLiteral("Anna\u202eBerg"),
                      NoControl},
        TOperatorCase{"line_separator", QStringLiteral("Anna\u2028Berg"), QStringLiteral("Anna\u2028Berg"), NoControl},
        TOperatorCase{"longest", QString(64, u'x'), QString(64, u'x'), ""},
        TOperatorCase{"too_long", QString(65, u'x'), QString(65, u'x'), "longer than 64 characters"},
        // One limit, whatever the length: never the limit of other names.
        TOperatorCase{"far_too_long", QString(10240, u'x'), QString(10240, u'x'), "longer than 64 characters"},
        // Counted by character: 64 of them beyond the 16-bit range are 128 halves.
        TOperatorCase{"longest_beyond_16_bits", QString::fromUcs4(std::u32string(64, U'\U0001F600').data(), 64),
                      QString::fromUcs4(std::u32string(64, U'\U0001F600').data(), 64), ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}   // namespace
