// The EEPROM backup and --restore of cbusctl.exe against the stand-in FTD2XX.dll: the backup keeps
// the record and the texts FT_EEPROM_Read gives, in %LOCALAPPDATA%\cbusctl\, and a restore programs
// the record it held.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";
const std::string restored = "Pins CBUS0 to CBUS3 restored to their earlier functions.\n";

// An adapter with the factory pin functions, and the same adapter after the rewrite. Each leaves the
// listing for a moment after its port cycle, as a real one does, so the run's wait for the departure
// ends at once.
const char* const factory_adapter =
    "adapter\n"
    "serial FT1ABC\n"
    "port 7\n"
    "cycle_away 200\n"
    "cbus0 9\ncbus1 2\ncbus2 1\ncbus3 5\n";
const char* const rewritten_adapter =
    "adapter\n"
    "serial FT1ABC\n"
    "port 7\n"
    "cycle_away 200\n"
    "cbus0 8\ncbus1 2\ncbus2 1\ncbus3 8\n";

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The files in `folder` (with a trailing backslash), as full paths.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) found.push_back(folder + entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

std::string read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Backup : public ::testing::Test {
protected:
    std::string home;

    void SetUp() override {
        char base[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
        home = std::string(base) + "cbusctl_backup_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
        CreateDirectoryA(home.c_str(), nullptr);
    }
    void TearDown() override {
        for (const std::string& file : files_in(home + "cbusctl\\")) DeleteFileA(file.c_str());
        RemoveDirectoryA((home + "cbusctl\\").c_str());
        RemoveDirectoryA(home.c_str());
    }

    run_result run(const char* scenario, const std::vector<std::string>& args) {
        run_options options;
        options.scenario = scenario;
        options.args = args;
        options.environment = {{"LOCALAPPDATA", home}};
        return run_cbusctl(options);
    }
};

TEST_F(Backup, RewriteKeepsTheRecordAndRestoreProgramsItBack) {
    const run_result first = run(factory_adapter, {"-b"});
    EXPECT_EQ(first.status, 0);
    // A dot for each reopen attempt that found the adapter still away: as many as the host's timing gives.
    EXPECT_TRUE(std::regex_match(first.output, std::regex(configured + "\\.*\nCOM7\n"))) << first.output;
    const std::vector<std::string> kept = files_in(home + "cbusctl\\");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(".*\\\\cbusctl\\\\FT1ABC_[0-9]{8}T[0-9]{6}Z\\.eeprom")))
        << kept[0];
    EXPECT_EQ(first.kept, "cbusctl: the adapter's EEPROM as it was is kept in " + kept[0] +
                              "; cbusctl --restore puts its pin functions back\n");
    const std::vector<trace_event> reads = events_of(first.trace, "FT_EEPROM_Read");
    ASSERT_EQ(reads.size(), 1u);
    const std::string bytes = read_bytes(kept[0]);
    ASSERT_EQ(bytes.size(), 16u + 56u + 4u * 64u);
    EXPECT_EQ(bytes.substr(0, 16), "cbusctl X record");
    EXPECT_EQ(hex_of(bytes.substr(16, 56)), reads[0]["record"]) << "the record as it was read";
    EXPECT_EQ(hex_of(bytes.substr(16 + 56 + 3 * 64, 64)), reads[0]["serial"]);

    const run_result restore = run(rewritten_adapter, {"--restore"});
    EXPECT_EQ(restore.status, 0) << restore.errors;
    EXPECT_TRUE(std::regex_match(restore.output, std::regex(restored + "\\.*\nCOM7\n"))) << restore.output;
    EXPECT_EQ(restore.errors, "");
    EXPECT_EQ(restore.kept, "") << "the first backup stays the only one";
    const std::vector<trace_event> programs = events_of(restore.trace, "FT_EEPROM_Program");
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["record"], reads[0]["record"]) << "byte for byte the record before the rewrite";
    EXPECT_EQ(events_of(restore.trace, "FT_CyclePort").size(), 1u);
    for (const std::string& call : bit_mode_calls(restore.trace)) {
        EXPECT_EQ(call.substr(0, 5), "0x00/") << "the restore drives no pin";
    }
    EXPECT_EQ(files_in(home + "cbusctl\\"), kept);
}

TEST_F(Backup, RestoreWithoutABackupWritesNothing) {
    const run_result r = run(rewritten_adapter, {"--restore"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(std::regex_match(r.errors, std::regex("cbusctl: no backup of this adapter \\(FT1ABC\\) in .*"
                                                      "\\\\cbusctl\\\\: .*; nothing written\n")))
        << r.errors;
    EXPECT_TRUE(events_of(r.trace, "FT_EEPROM_Program").empty());
}

}  // namespace
