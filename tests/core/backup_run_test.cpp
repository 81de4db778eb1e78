// End-to-end runs of the EEPROM backup before a rewrite and of --restore, against the simulated
// driver (which keeps the record and its texts, as the vendor's DLL reads them), with a state folder
// of each test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eeprom/eeprom_image.h"
#include "cli/options.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::outcome;
using harness::run;

// The restore notice ends in one newline, so tests append "\nCOM7\n" when an adapter was
// rewritten, which gives a blank line before the port, and plain "COM7\n" when nothing was
// written.
const std::string restored = "Pins CBUS0 to CBUS3 restored to their earlier functions.\n";
const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";

// An adapter as it leaves the factory: CBUS0..CBUS3 TXDEN, RXLED#, TXLED#, SLEEP#.
sim::scenario factory_adapters(std::size_t count) {
    sim::scenario s = harness::adapters(count);
    for (sim::adapter& a : s.adapters) {
        // Bytes 22 to 25 of the record hold the functions of CBUS0 to CBUS3. None is 8, the I/O
        // mode value, so a run with -b or -r on such an adapter has to rewrite the EEPROM first.
        a.record[22] = 9;
        a.record[23] = 2;
        a.record[24] = 1;
        a.record[25] = 5;
    }
    return s;
}

// The record form the simulated adapter's EEPROM is kept in.
std::string kept_form(const sim::adapter& a) {
    // Copying into the struct avoids reading the byte array through a pointer of another type. The
    // bytes go through record_form together with the four texts, so expected files have the same
    // layout as those the tests compare with.
    ft_eeprom_x_series record;
    std::memcpy(&record, a.record.data(), sizeof record);
    const char* const texts[4] = {a.texts[0].data(), a.texts[1].data(), a.texts[2].data(), a.texts[3].data()};
    const eeprom_bytes bytes = record_form(record, texts);
    return std::string(bytes.begin(), bytes.end());
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so a comparison with the expected bytes then fails rather than the helper.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An existing file is overwritten. The stream closes on return, so the bytes are out before a run
// that follows reads them.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// The records FT_EEPROM_Program was given, as hex.
std::vector<std::string> programmed(const outcome& o) {
    // One entry per recorded call: an empty result means the EEPROM was not written, and comparing
    // with a one-element vector checks both the count and the bytes.
    std::vector<std::string> records;
    for (const harness::event& e : harness::of(o.trace, "FT_EEPROM_Program")) records.push_back(e.str("record"));
    return records;
}

// True when no FT_SetBitMode of the run drove a pin.
bool drove_no_pin(const outcome& o) {
    for (const harness::event& e : harness::of(o.trace, "FT_SetBitMode")) {
        // One character per pin, with z for a released one. Events that carry no pin levels are
        // passed over, so they neither prove nor disprove anything.
        if (e.has("pins") && e.str("pins") != "zzzz") return false;
    }
    return true;
}

std::string context(const outcome& o) {
    return "stdout:\n" + o.out + "\nstderr:\n" + o.err + "\ntrace:\n" + harness::dump(o.trace);
}

// Gives each test a fresh state home through XDG_STATE_HOME, so backups from one test can't
// satisfy or upset another. Several runs inside one test share it, which is how a later --restore
// finds what an earlier -b kept.
class Backup : public ::testing::Test {
protected:
    fs::path home;
    fs::path folder;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/cbusctl-backup-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        // Only the path is set here; the folder is not created. Tests rely on that to see whether
        // a run made it, and with which permissions.
        folder = home / "cbusctl";
        setenv("XDG_STATE_HOME", home.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        // A test may leave a directory read-only, and remove_all can't delete entries from one.
        // The home comes first because the folder inside is reached through it.
        fs::permissions(home, fs::perms::owner_all);
        if (fs::exists(folder)) fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(home);
    }

    // Returns every entry, with no filter on the name, so a leftover temporary file would show up
    // in the counts. The order is whatever the directory gives; callers expecting more than one
    // file must sort.
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        // directory_iterator throws on a missing folder, while for these tests no folder simply
        // means no backups.
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    }
};

TEST_F(Backup, KeptBeforeTheFirstRewriteAsItWasRead) {
    const sim::scenario s = factory_adapters(1);
    const outcome o = run(s, {"-b"});
    // Fatal on purpose, like the size check below: without a successful run and exactly one file,
    // kept[0] would be out of range.
    ASSERT_EQ(o.status, 0) << context(o);
    const std::vector<fs::path> kept = files();
    ASSERT_EQ(kept.size(), 1u) << "no temporary file stays behind";
    // The name holds the time of the run, so only its shape can be checked.
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex("SIM0_[0-9]{8}T[0-9]{6}Z\\.eeprom")))
        << kept[0];
    // The run gets a const scenario and can't change it, so s still holds the record from before
    // the rewrite.
    EXPECT_EQ(read_file(kept[0]), kept_form(s.adapters[0])) << "the bytes as they were before the rewrite";
    // Masking with perms::all leaves just the read, write and execute bits, so a special bit such
    // as set-group-ID does not disturb the comparison.
    EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(o.kept, "cbusctl: the adapter's EEPROM as it was is kept in " + kept[0].string() +
                          "; cbusctl --restore puts its pin functions back\n");
    EXPECT_EQ(o.out, configured + "\nCOM7\n");
    EXPECT_EQ(harness::pin_levels(o.trace).front(), "0:01") << "the run drives its target as before";
}

TEST_F(Backup, NoFileWithoutARewrite) {
    // The plain simulated adapters already have the functions that -b and -r need, so even those
    // two find nothing to rewrite, and hence nothing to back up.
    for (const char* args : {"", "-b", "-r", "-l"}) {
        const outcome o = run(harness::adapters(1), harness::words(args));
        EXPECT_EQ(o.status, 0) << args;
        EXPECT_TRUE(programmed(o).empty()) << args;
        EXPECT_EQ(o.kept, "") << args;
    }
    EXPECT_FALSE(fs::exists(folder)) << "not even the folder is made";
}

TEST_F(Backup, ASecondRewriteKeepsTheFirstBackup) {
    sim::scenario s = factory_adapters(1);
    ASSERT_EQ(run(s, {"-b"}).status, 0);
    ASSERT_EQ(files().size(), 1u);
    const fs::path first = files()[0];
    const std::string first_bytes = read_file(first);

    // Changed elsewhere since, and rewritten again: the state before cbusctl first touched it stays.
    s.adapters[0].record[22] = 3;
    // Neither 3 nor 7 is the I/O mode value 8, so -r must rewrite again. The change is made by
    // hand because the first run left the scenario itself untouched.
    s.adapters[0].record[25] = 7;
    const outcome again = run(s, {"-r"});
    ASSERT_EQ(again.status, 0) << context(again);
    EXPECT_EQ(programmed(again).size(), 1u);
    EXPECT_EQ(again.kept, "");
    // Comparing the whole list with the one earlier path shows that no second file was added and
    // that the first was not renamed.
    EXPECT_EQ(files(), std::vector<fs::path>{first});
    EXPECT_EQ(read_file(first), first_bytes);
}

TEST_F(Backup, AnotherAdapterGetsItsOwnBackup) {
    sim::scenario s = factory_adapters(2);
    ASSERT_EQ(run(s, {"-d0", "-b"}).status, 0);
    ASSERT_EQ(run(s, {"-sSIM1", "-b"}).status, 0);
    std::vector<std::string> names;
    // The first five characters are the serial number and the underscore; cutting there drops the
    // time, which differs between runs.
    for (const fs::path& p : files()) names.push_back(p.filename().string().substr(0, 5));
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SIM0_", "SIM1_"}));
}

TEST_F(Backup, AnAdapterWithoutSerialNumberIsNamedByItsUsbPath) {
    sim::scenario s = factory_adapters(1);
    s.adapters[0].serial = "";
    // The serial number is cleared in both places: in what the driver reports and in the EEPROM's
    // fourth text. The USB location then has to supply the name, here 0x213.
    sim::set_text(&s.adapters[0], 3, "");
    s.adapters[0].location = 0x213;
    ASSERT_EQ(run(s, {"-b"}).status, 0);
    ASSERT_EQ(files().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test: 0 when the name
    // begins so, npos otherwise.
    EXPECT_EQ(files()[0].filename().string().rfind("_usb-sim-0x213_", 0), 0u) << files()[0];
}

TEST_F(Backup, AStateFolderThatCantBeWrittenCostsALineAndTheRunGoesOn) {
    struct {
        const char* name;
        // Makes the state home unusable in one particular way, after SetUp has created it and
        // before the run starts.
        std::function<void(const fs::path& home)> spoil;
        // Set where the obstacle is a permission bit, which root passes over, so the case would
        // prove nothing there.
        bool needs_unprivileged;
    } cases[] = {
        {"state home is a file", [](const fs::path& h) { fs::remove(h); write_file(h, "x"); }, false},
        {"read-only folder", [](const fs::path& h) { fs::create_directory(h / "cbusctl"); fs::permissions(h / "cbusctl", fs::perms::owner_read | fs::perms::owner_exec); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_unprivileged && geteuid() == 0) continue;  // root writes anyway; tests/usb runs it as nobody
        c.spoil(home);
        const outcome o = run(factory_adapters(1), {"-b"});
        EXPECT_EQ(o.status, 0) << context(o);
        EXPECT_EQ(o.out, configured + "\nCOM7\n");
        EXPECT_EQ(programmed(o).size(), 1u);
        // regex_match has to cover the whole of stderr, so this also shows that the failure costs
        // one line and no more. The reason in parentheses is left open since it depends on the
        // case.
        EXPECT_TRUE(std::regex_match(o.err, std::regex("cbusctl: could not keep a backup of the adapter's EEPROM "
                                                       "\\(.+\\); its pin functions are rewritten all the same\n")))
            << o.err;
        EXPECT_EQ(harness::pin_levels(o.trace).front(), "0:01");
        // The first case put a file in place of the home directory. The next case creates a folder
        // inside it and TearDown expects a directory, so it is put back here.
        if (fs::is_regular_file(home)) {
            fs::remove(home);
            fs::create_directory(home);
        }
    }
}

TEST_F(Backup, RestorePutsTheFactoryFunctionsBack) {
    const sim::scenario factory = factory_adapters(1);
    ASSERT_EQ(run(factory, {"-b"}).status, 0);

    sim::scenario rewritten = factory;
    // The state -b leaves behind, set by hand: CBUS0 goes from 9 to 8 and CBUS3 from 5 to 8, while
    // CBUS1 and CBUS2 keep 2 and 1. The restore must bring back 9, 2, 1, 5.
    rewritten.adapters[0].record[22] = 8;
    rewritten.adapters[0].record[25] = 8;
    const outcome o = run(rewritten, {"--restore"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, restored + "\nCOM7\n");
    // Silence here matters: outside the four function bytes the record equals the backup, so there
    // is no notice of a changed EEPROM.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.kept, "") << "the first backup is there already";
    EXPECT_EQ(programmed(o), std::vector<std::string>{harness::hex_of(std::string(
                                 factory.adapters[0].record.begin(), factory.adapters[0].record.end()))})
        << "byte for byte the record before the first rewrite";
    EXPECT_EQ(harness::of(o.trace, "FT_CyclePort").size(), 1u);
    EXPECT_TRUE(drove_no_pin(o)) << context(o);
    EXPECT_EQ(harness::violations(o.trace), "");
}

TEST_F(Backup, RestoreFromANamedFileOfTheSameAdapter) {
    sim::scenario s = harness::adapters(2);
    // A copy, so the change to byte 23 goes into the file alone and the simulated adapter keeps
    // its own value until the restore writes it.
    sim::adapter before = s.adapters[1];
    before.record[23] = 4;  // CBUS1 PWREN#
    // The name has a space and no serial number: the path must arrive whole, and the adapter must
    // be matched by the file's contents.
    const fs::path file = home / "my copy";
    write_file(file, kept_form(before));
    const outcome o = run(s, {"-d1", "--restore=" + file.string()});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, restored + "\nCOM8\n");
    EXPECT_EQ(programmed(o), std::vector<std::string>{harness::hex_of(std::string(before.record.begin(), before.record.end()))});
    // A restore is a rewrite too: the adapter's EEPROM as it was before it is kept.
    ASSERT_EQ(files().size(), 1u);
    // What is kept is the state before the restore, not the contents of the named file, so the
    // restore itself could be undone.
    EXPECT_EQ(read_file(files()[0]), kept_form(s.adapters[1]));
}

TEST_F(Backup, ABackupWhoseOtherBytesChangedSinceStillGivesItsFunctions) {
    const sim::scenario factory = factory_adapters(1);
    ASSERT_EQ(run(factory, {"-b"}).status, 0);
    sim::scenario changed = factory;
    changed.adapters[0].record[22] = 8;
    changed.adapters[0].record[25] = 8;
    // Flipping all bits gives a different value whatever the byte held, and it lies outside the
    // function bytes 22 to 25.
    changed.adapters[0].record[40] ^= 0xFF;
    const outcome o = run(changed, {"--restore"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_TRUE(std::regex_match(o.err, std::regex("cbusctl: the adapter's EEPROM has changed since .+ was kept; "
                                                   "only its CBUS0 to CBUS3 functions are put back\n")))
        << o.err;
    // Starts from the adapter's present record and takes only bytes 22 to 25 from the factory one
    // (the end, 26, is excluded). The flipped byte 40 must therefore survive the restore.
    std::array<uint8_t, sim::record_size> expected = changed.adapters[0].record;
    std::copy(factory.adapters[0].record.begin() + 22, factory.adapters[0].record.begin() + 26, expected.begin() + 22);
    EXPECT_EQ(programmed(o), std::vector<std::string>{harness::hex_of(std::string(expected.begin(), expected.end()))});
}

TEST_F(Backup, RestoreRefusesWithoutWriting) {
    struct {
        const char* name;
        // Writes the file the case needs, if any, and returns the run's arguments, as the path is
        // known only once SetUp has made the home.
        std::function<std::vector<std::string>(const fs::path& home)> prepare;
        // May be null: the std::function is then empty and the loop leaves the simulated adapter
        // as it is.
        std::function<void(sim::adapter*)> adapter;
        // A regular expression, not plain text, hence the escaped parentheses and the open start
        // of each path.
        const char* err;
    } cases[] = {
        {"no backup", [](const fs::path&) { return std::vector<std::string>{"--restore"}; }, nullptr,
         "cbusctl: no backup of this adapter \\(SIM0\\) in .*/cbusctl/: cbusctl keeps one only when it rewrites "
         "the adapter's EEPROM; nothing written\n"},
        {"no such file", [](const fs::path& h) { return std::vector<std::string>{"--restore=" + (h / "gone").string()}; },
         nullptr, "cbusctl: the backup can't be read: .*/gone: No such file or directory; nothing written\n"},
        {"not an X-series EEPROM",
         [](const fs::path& h) {
             // The file exists and can be read, so the refusal has to come from its contents.
             write_file(h / "notes.txt", std::string(256, 'x'));
             return std::vector<std::string>{"--restore=" + (h / "notes.txt").string()};
         },
         nullptr, "cbusctl: .*/notes.txt is no EEPROM of an FTDI X-series chip as cbusctl keeps one; nothing written\n"},
        {"another adapter's backup",
         [](const fs::path& h) {
             // The second of two adapters has the serial number SIM1, while the run below sees
             // only SIM0. The file itself is well formed.
             write_file(h / "sim1", kept_form(factory_adapters(2).adapters[1]));
             return std::vector<std::string>{"--restore=" + (h / "sim1").string()};
         },
         nullptr,
         "cbusctl: .*/sim1 is the backup of the adapter with serial number 'SIM1', not of this one \\('SIM0'\\); "
         "nothing written\n"},
        {"no X-series chip",
         [](const fs::path& h) {
             // This backup does belong to SIM0, so the changed chip ID is the only ground left for
             // refusing.
             write_file(h / "sim0", kept_form(factory_adapters(1).adapters[0]));
             return std::vector<std::string>{"--restore=" + (h / "sim0").string()};
         },
         [](sim::adapter* a) { a->id = 0x04036001; },
         "cbusctl: the adapter is ID=0x4036001, not an FTDI X-series chip \\(ID=0x4036015\\); nothing written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::scenario s = harness::adapters(1);
        if (c.adapter) c.adapter(&s.adapters[0]);
        const outcome o = run(s, c.prepare(home));
        EXPECT_EQ(o.status, 4) << context(o);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << o.err;
        EXPECT_TRUE(programmed(o).empty());
        EXPECT_TRUE(harness::of(o.trace, "FT_CyclePort").empty());
        EXPECT_TRUE(drove_no_pin(o));
        // A refusal comes after the adapter was opened, so it must still pass through the close,
        // and exactly once.
        EXPECT_EQ(harness::of(o.trace, "FT_Close").size(), 1u) << "closed at the end";
    }
}

TEST_F(Backup, RestoreWithASequenceIsAnInvalidOption) {
    struct {
        // Split into arguments by harness::words. In the last case the empty --restore= is
        // followed by a valid --restore, and the message names the later one.
        const char* args;
        const char* out;
    } cases[] = {
        {"--restore -b", "Invalid option --restore.\n"},
        {"-r --restore=/tmp/x", "Invalid option --restore=/tmp/x.\n"},
        {"--restore=", "Invalid option --restore=.\n"},
        {"-b --restore= --restore", "Invalid option --restore.\n"},
    };
    for (const auto& c : cases) {
        const outcome o = run(factory_adapters(1), harness::words(c.args));
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.out, c.out) << c.args;
        // With no enumeration recorded, the options were refused before the driver was even asked
        // which adapters exist.
        EXPECT_TRUE(harness::of(o.trace, "FT_CreateDeviceInfoList").empty()) << "no adapter is touched: " << c.args;
    }
}

// Calls parse_options directly, without a run or a state folder, so it needs no fixture. The
// restore field holds the last such option as written; restore_file is the part after "=", or null
// for the bare form.
TEST(RestoreOption, TheLastOneCountsAndItsFileIsKept) {
    struct {
        std::vector<std::string> args;
        options_outcome outcome;
        const char* restore;
        const char* file;
    } cases[] = {
        {{"--restore"}, options_outcome::run, "--restore", nullptr},
        {{"--restore=/a/b c"}, options_outcome::run, "--restore=/a/b c", "/a/b c"},
        {{"--restore=x", "--restore"}, options_outcome::run, "--restore", nullptr},
        {{"--restore", "-sFT1", "--restore=y"}, options_outcome::run, "--restore=y", "y"},
        {{"--restore", "-l"}, options_outcome::list, "--restore", nullptr},
        {{"--restore", "-B"}, options_outcome::invalid_option, "--restore", nullptr},
        // The name is written exactly so; anything else with a dash is refused.
        {{"--Restore"}, options_outcome::invalid_option, nullptr, nullptr},
        {{"--restorex"}, options_outcome::invalid_option, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // parse_options takes char* arguments, so they need writable storage. It is filled
        // completely before any pointer is taken, since a growing vector would move the strings
        // and leave those pointers dangling.
        std::vector<std::string> storage{"cbusctl"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : storage) argv.push_back(a.data());
        run_request request;
        EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), &request), c.outcome) << storage[1];
        // EXPECT_STREQ accepts two null pointers as equal but tells null from an empty string, so
        // the cases without a file are really checked.
        EXPECT_STREQ(request.restore, c.restore) << storage[1];
        EXPECT_STREQ(request.restore_file, c.file) << storage[1];
        // Only a misspelt name leaves restore null, and there the first argument is the culprit.
        // With --restore followed by -B the bad argument is another one, so this check does not
        // apply.
        if (c.restore == nullptr) {
            EXPECT_STREQ(request.bad_argument, storage[1].c_str()) << storage[1];
        }
    }
}

TEST_F(Backup, RestoreWithTheFunctionsAlreadyThereWritesNothing) {
    const sim::scenario factory = factory_adapters(1);
    ASSERT_EQ(run(factory, {"-b"}).status, 0);
    // The same unchanged scenario is used again, so the adapter still has 9, 2, 1, 5, exactly what
    // the backup holds. The run succeeds without a write, and so without a port cycle.
    const outcome o = run(factory, {"--restore"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, restored + "COM7\n");
    EXPECT_EQ(o.err, "cbusctl: the EEPROM holds these functions already\n");
    EXPECT_TRUE(programmed(o).empty());
    EXPECT_TRUE(harness::of(o.trace, "FT_CyclePort").empty());
}

TEST_F(Backup, TheJsonListingTellsWhichAdaptersHaveABackup) {
    const sim::scenario factory = factory_adapters(2);
    // Only the second adapter is rewritten, so the listing must tell the two apart by their own
    // backups, not by whether the folder exists.
    ASSERT_EQ(run(factory, {"-sSIM1", "-b"}).status, 0);
    const outcome o = run(factory, {"-l", "--json"});
    EXPECT_EQ(o.status, 0) << context(o);
    // With exceptions turned off, malformed output gives a discarded value; the array check then
    // fails and shows the text instead of an exception ending the test.
    const nlohmann::json listing = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(listing.is_array()) << o.out;
    // Must be fatal: indexing a const JSON array past its end is undefined.
    ASSERT_EQ(listing.size(), 2u) << o.out;
    EXPECT_EQ(listing[0]["serial"], "SIM0");
    EXPECT_EQ(listing[0]["backup"], false);
    EXPECT_EQ(listing[1]["serial"], "SIM1");
    EXPECT_EQ(listing[1]["backup"], true);
}

}  // namespace
