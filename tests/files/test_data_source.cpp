// Where the database is, and the names of the program folder's files.
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/RecipientList.h"
#include "files/DataSource.h"
#include "files/HandoffReader.h"
#include "files/ProgramFolder.h"
#include "files/Settings.h"
#include "files/Templates.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#ifndef _WIN32
#include "tests/support/ChildProcess.h"
#endif

using namespace telvoro;
namespace fs = std::filesystem;

TEST(DataSource, Forms) {
    const ProgramFolder folder(fs::path("/opt/telvoro"));
    struct Case {
        std::string text;
        Engine engine;
        std::string file;
        std::string host, instance;
        int port;
    };
    const Case cases[] = {
        {"", Engine::Sqlite, "/opt/telvoro/Orvanta.db", "", "", 0},
        {"  ", Engine::Sqlite, "/opt/telvoro/Orvanta.db", "", "", 0},
        {"sqlite:data/x.db", Engine::Sqlite, "/opt/telvoro/data/x.db", "", "", 0},
        {"sqlite:/srv/o.db", Engine::Sqlite, "/srv/o.db", "", "", 0},
        {"postgresql://db.local", Engine::PostgreSql, "", "db.local", "", 0},
        {"postgresql://10.1.2.3:6543", Engine::PostgreSql, "", "10.1.2.3", "", 6543},
        {"postgresql://[::1]:5433", Engine::PostgreSql, "", "::1", "", 5433},
        {"postgresql://gsm:s3cret@db.local:6543/x", Engine::PostgreSql, "", "db.local", "", 6543},
        {"SMSHOST", Engine::SqlServer, "", "SMSHOST", "", 0},
        {"SMSHOST\\SQLEXPRESS", Engine::SqlServer, "", "SMSHOST", "SQLEXPRESS", 0},
        {"10.0.0.5,1433", Engine::SqlServer, "", "10.0.0.5", "", 1433},
        {"10.0.0.5\\INST,1500", Engine::SqlServer, "", "10.0.0.5", "INST", 1500},
        {"odbc:DSN=x", Engine::SqlServer, "", "", "", 0},
        {"sqlite:\xE6\x95\xB0\xE6\x8D\xAE.db", Engine::Sqlite,
         "/opt/telvoro/\xE6\x95\xB0\xE6\x8D\xAE.db", "", "", 0},
    };
    for (const Case& c : cases) {
        const DataSource s = ParseDataSource(c.text, folder);
        EXPECT_EQ(s.engine, c.engine) << c.text;
        if (c.engine == Engine::Sqlite) {
            EXPECT_EQ(s.sqliteFile, fs::path(std::u8string(c.file.begin(), c.file.end())));
        }
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.instance, c.instance);
        EXPECT_EQ(s.port, c.port) << c.text;
    }
    for (const char* bad : {"postgresql://host:0", "postgresql://host:x", "postgresql://",
                            "host,abc", "postgresql://host:+5", "postgresql://host:65536", "host,"})
        EXPECT_THROW(ParseDataSource(bad, folder), Error) << bad;
    // A password written before the host never reaches the error text.
    const std::string error =
        ErrorOf([&] { ParseDataSource("postgresql://gsm:s3cret@db.local:x", folder); });
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("postgresql://***@db.local:x"), std::string::npos) << error;
}

TEST(DataSource, ServerSettingIsTheGbkFirstLineTrimmed) {
    TempFolder dir;
    const ProgramFolder folder(dir.path);
    EXPECT_EQ(ReadServerSetting(folder), "");
    // sqlite:数据.db in GBK, with blanks and a second line that is ignored.
    WriteWholeFile(folder.ServerFile(), "  sqlite:\xCA\xFD\xBE\xDD.db \r\npostgresql://x\r\n");
    EXPECT_EQ(ReadServerSetting(folder), "sqlite:\xCA\xFD\xBE\xDD.db");
    WriteWholeFile(folder.ServerFile(), "\r\nsqlite:other.db\r\n");
    EXPECT_EQ(ReadServerSetting(folder), "");
    EXPECT_EQ(ParseDataSource(ReadServerSetting(folder), folder).sqliteFile,
              folder.EmbeddedDatabase());
    fs::remove(folder.ServerFile());
    fs::create_directory(folder.ServerFile());
    EXPECT_THROW(ReadServerSetting(folder), Error) << "a folder in its place";
}

// SMSServer.ini is read no further than its first line, and a first line
// longer than any data source is refused with a short error.
TEST(DataSource, ServerSettingReadsOnlyAShortFirstLine) {
    TempFolder dir;
    const ProgramFolder folder(dir.path);
    const std::string host(kFirstLineLimit - 2, 'h');
    struct Case {
        std::string bytes, setting; // setting: empty when refused
    } cases[] = {
        {host + "\r\n" + std::string(100'000, 'x'), host},
        {host + '\0' + std::string(100'000, 'x'), host},
        {std::string(kFirstLineLimit + 1, 'h'), ""},
        {std::string(1'000'000, 'h') + "\r\n", ""},
    };
    for (const Case& c : cases) {
        WriteWholeFile(folder.ServerFile(), c.bytes);
        const std::string error = ErrorOf([&] { ReadServerSetting(folder); });
        if (!c.setting.empty()) {
            EXPECT_EQ(ReadServerSetting(folder), c.setting);
        } else {
            EXPECT_EQ(error, "无法打开文件“" + PathText(folder.ServerFile()) + "”：第一行超过 " +
                                 std::to_string(kFirstLineLimit) + " 字节");
        }
    }
    // A long data source shows cut short in an error, its password still hidden.
    const std::string longSource =
        "postgresql://user:" + std::string(5000, 'p') + "@" + std::string(3000, 'h') + ":x";
    const std::string error = ErrorOf([&] { ParseDataSource(longSource, folder); });
    EXPECT_LT(error.size(), 300u) << error;
    EXPECT_EQ(error.find("pppp"), std::string::npos);
    EXPECT_NE(error.find("postgresql://***@hhhh"), std::string::npos) << error;
    // Cut at a character's start: 中 is three UTF-8 bytes.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xE4\xB8\xAD";
    const std::string cut = ErrorOf([&] { ParseDataSource("odbc-host," + wide, folder); });
    EXPECT_EQ(cut.substr(cut.size() - 6), "\xE4\xB8\xAD...") << cut;
}

#ifndef _WIN32
// No file of the program folder takes memory beyond its text: each reader on
// a sparse file of 4 GB that holds one line, under a 1 GB address-space limit.
TEST(ProgramFolder, EveryFileIsReadOnlyAsFarAsItsText) {
    TempFolder dir;
    const ProgramFolder folder(dir.path);
    struct Case {
        const char* what;
        fs::path file;
        std::string line;
        std::function<bool()> read;
    } cases[] = {
        {"server", folder.ServerFile(), "sqlite:a.db\r\n",
         [&] { return ReadServerSetting(folder) == "sqlite:a.db"; }},
        {"settings", folder.SettingsFile(), SettingsTextForAccount("13800138000"),
         [&] { return ReadAccountNumber(folder) == "13800138000"; }},
        {"templates", folder.TemplatesFile(), "t=c\r\n",
         [&] {
             return ReadTemplateMenu(folder.TemplatesFile()).size() == 1 &&
                    LookUpTemplate(folder.TemplatesFile(), "t") == "c";
         }},
        {"list", dir / "list.dat", "n\t1\tw\r\n",
         [&] {
             RecipientList list;
             list.LoadList(dir / "list.dat");
             return list.Count() == 1 && list.At(0).Status == "w";
         }},
        {"hand-off", folder.HandoffFile(), "a\t1\r\n",
         [&] {
             RecipientList list;
             HandoffReader reader(list, folder);
             return reader.Tick() == HandoffReader::TickResult::Merged && list.Count() == 1;
         }},
    };
    for (const Case& c : cases) {
        WriteWholeFile(c.file, c.line);
        fs::resize_file(c.file, std::uintmax_t{4} << 30);
        EXPECT_EQ(
            RunInChild([&] { return c.read() ? 0 : 1; }, {.addressSpace = std::size_t{1} << 30}), 0)
            << c.what;
        fs::remove(c.file);
    }
}
#endif

TEST(ProgramFolder, NamesEveryFileInTheFolder) {
    const ProgramFolder folder(fs::path("/srv/a"));
    EXPECT_EQ(folder.SettingsFile(), fs::path("/srv/a/GSMConfig.ini"));
    EXPECT_EQ(folder.TemplatesFile(), fs::path(u8"/srv/a/短信模板.ini"));
    EXPECT_EQ(folder.HandoffFile(), fs::path("/srv/a/SendGSM.ini"));
    EXPECT_EQ(folder.ClaimedHandoffFile(), fs::path("/srv/a/SendGSM.ini.claimed"));
    EXPECT_EQ(folder.ServerFile(), fs::path("/srv/a/SMSServer.ini"));
    EXPECT_EQ(folder.EmbeddedDatabase(), fs::path("/srv/a/Orvanta.db"));
    EXPECT_EQ(folder.Resolve("x/y.db"), fs::path("/srv/a/x/y.db"));
    EXPECT_EQ(folder.Resolve("/abs.db"), fs::path("/abs.db"));
    // A program whose own path cannot be had names its files from the current folder.
    EXPECT_EQ(ProgramFolder().SettingsFile(), fs::path("GSMConfig.ini"));
}
