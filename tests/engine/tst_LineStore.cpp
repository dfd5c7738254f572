// The line's one store: which store the names of a machine, a recipe and a command make, and
// which pairs of names are refused before a unit is touched.
#include "LineStore.h"

#include "RecordStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TLineStoreCase {
    const char* Name;
    QList<TStoreName> Names;   // "DIR" stands for a folder of the test's
    const char* Store;         // the line's store; nullptr: refused
    const char* Says = "";     // part of the refusal
};

class LineStoreNames : public testing::TestWithParam<TLineStoreCase> {};

TEST_P(LineStoreNames, GiveOneStoreOrARefusal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile existing(dir.filePath(QStringLiteral("a.sqlite")));   // a file reached two ways is one store
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(existing.fileName(), dir.filePath(QStringLiteral("link.sqlite"))));
    const auto inDir = [&dir](QString text) { return text.replace(QStringLiteral("DIR"), dir.path()); };
    QList<TStoreName> names = GetParam().Names;
    for (TStoreName& name : names)
        name.Location = inDir(name.Location);

    QString store, error;
    const bool one = LineStore(names, store, error);
    if (GetParam().Store) {
        EXPECT_TRUE(one) << error.toStdString();
        EXPECT_EQ(TRecordStore::Identity(store), TRecordStore::Identity(inDir(QLatin1String(GetParam().Store))));
    } else {
        EXPECT_FALSE(one);
        EXPECT_TRUE(error.contains(inDir(QLatin1String(GetParam().Says)))) << error.toStdString();
    }
}

const QString Pg = QStringLiteral("postgresql://line@db:5432/records");

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStoreNames,
    testing::Values(TLineStoreCase{"none_is_the_default_file", {}, ""},
                    TLineStoreCase{"the_environment", {{Pg, "ORVEL_RECORDS"}}, "postgresql://line@db:5432/records"},
                    TLineStoreCase{"environment_and_setting_alike",
                                   {{"DIR/a.sqlite", "ORVEL_RECORDS"}, {"DIR/link.sqlite", "setting"}},
                                   "DIR/a.sqlite"},
                    TLineStoreCase{"environment_and_setting_apart",
                                   {{"DIR/a.sqlite", "ORVEL_RECORDS"}, {Pg, "setting"}},
                                   nullptr,
                                   "DIR/a.sqlite by ORVEL_RECORDS, postgresql://line@db:5432/records by setting"},
                    TLineStoreCase{"recipe_apart_from_the_machine",
                                   {{Pg, "the recipe r"}, {"DIR/a.sqlite", "ORVEL_RECORDS"}},
                                   nullptr,
                                   "by the recipe r"},
                    TLineStoreCase{"one_off_as_the_machine",
                                   {{"DIR/./a.sqlite", "--records", true}, {"DIR/a.sqlite", "setting"}},
                                   "DIR/a.sqlite"},
                    // The window would meanwhile claim its numbers in the default file.
                    TLineStoreCase{"one_off_on_a_machine_naming_none",
                                   {{"DIR/a.sqlite", "--records", true}},
                                   nullptr,
                                   "DIR/a.sqlite by --records"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LineStore, OneOffNamingTheDefaultFileIsTheLinesStore)
{
    QString store, error;
    EXPECT_TRUE(LineStore({{TRecordStore::Identity(QString()), QStringLiteral("--records"), true}}, store, error))
        << error.toStdString();
}

}   // namespace
