// The INI store: reading rules, first-match look-ups, placing values, and
// saving (format, comments kept, atomic replacement, permissions).
#include "config_obj.h"
#include "tool_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

// One look-up and the text it must give. An empty `expected` covers both a key whose value is
// empty and a key or section that is not found, because readConfig(...).toString() gives "" for
// either.
struct Lookup {
    const char* section;
    const char* key;
    const char* parent;
    const char* expected;
};

// `input` holds the file's text. A row without look-ups checks only loading and the saved form.
struct ReadCase {
    const char* name;
    std::string input;
    std::vector<Lookup> lookups;
    const char* saved;  // expected file after save; nullptr: unchanged input
};

// Reads `input` from a file, checks the look-ups, saves and compares.
void check_read_case(const ReadCase& c)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    write_file(path, c.input);
    ConfigObj config(path);
    // A failed ASSERT returns from this helper only, so the caller's loop still goes on to the
    // next row.
    ASSERT_TRUE(config.loaded());
    // Must come before the access to element 0 below. Even an empty file has to yield the root
    // section.
    ASSERT_FALSE(config.sections().empty());
    EXPECT_EQ(config.sections()[0].name, "") << "the root section comes first";
    // An empty `parent` asks for a top-level section; otherwise `section` names a sub-section
    // below `parent`.
    for (const Lookup& l : c.lookups) {
        EXPECT_EQ(config.readConfig(l.section, l.key, l.parent).toString(), l.expected)
            << "[" << l.parent << "/" << l.section << "] " << l.key;
    }
    ASSERT_TRUE(config.save());
    // The null test has to precede the conversion, since building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(read_file(path), c.saved != nullptr ? std::string(c.saved) : c.input);
}

TEST(ConfigObjTest, ReadingAndSavingFollowTheLineGrammar)
{
    // Empty pieces between equals signs do not count: `k == v` gives k the value v, and `=abc`
    // gives a key abc with an empty value. `a = b = c` has three real pieces, so only its comment
    // survives. A header name is the line without its first and last character: the byte-order
    // mark row loses EF and the closing bracket, leaving BB BF [S as the name, which is saved
    // inside new brackets. Duplicate sections are not merged, so j in the second [S] is not found.
    const std::vector<ReadCase> cases = {
        {"empty file", "", {}, nullptr},
        {"spacing around equals",
         "key=value\nkey2 = value\n \t key3   =   value   \n",
         {{"", "key", "", "value"}, {"", "key3", "", "value"}},  // the root section's name is empty
         "key = value\nkey2 = value\nkey3 = value\n"},
        {"key without value", "[S]\nk =\nk2=\n=abc\n", {{"S", "k", "", ""}, {"S", "abc", "", ""}},
         "[S]\nk = \nk2 = \nabc = \n"},
        {"three parts define no key", "[S]\na = b = c    # c1\nk == v\nk2 = ab==\n",
         {{"S", "a", "", ""}, {"S", "k", "", "v"}, {"S", "k2", "", "ab"}}, "[S]\n# c1\nk = v\nk2 = ab\n"},
        {"value with comment", "[S]\nkey = abc # note\nk = a#b\n", {{"S", "key", "", "abc"}, {"S", "k", "", "a"}},
         "[S]\nkey = abc    # note\nk = a    #b\n"},
        {"unusable lines become empty", "; semicolon\nplain words\n[S]\n", {}, "\n\n[S]\n"},
        {"header comment", "[Post_Data]   # main\nx = 1\n", {{"Post_Data", "x", "", "1"}},
         "[Post_Data]    # main\nx = 1\n"},
        {"header keeps inner blanks", "[ name ]\nk = 1\n", {{" name ", "k", "", "1"}, {"name", "k", "", ""}}, nullptr},
        {"sub-section before any header", "[[x]]\nk = 1\n", {{"x", "k", "", ""}}, nullptr},
        {"triple bracket is no header", "[S]\n[[[x]]]\nk = 1\n", {{"S", "k", "", "1"}}, "[S]\n\nk = 1\n"},
        {"equals sign rules out a header", "[S]\nsize = [file_size]\n", {{"S", "size", "", "[file_size]"}}, nullptr},
        {"byte-order mark stays in the first line", "\xEF\xBB\xBF[S]\nk = 1\n",
         {{"S", "k", "", ""}, {"\xBB\xBF[S", "k", "", "1"}}, "[\xBB\xBF[S]\nk = 1\n"},
        {"carriage returns", "[S]\r\nk = 1\r\n\r\n", {{"S", "k", "", "1"}}, "[S]\nk = 1\n\n"},
        {"last line without line feed", "[S]\nk = 1", {{"S", "k", "", "1"}}, "[S]\nk = 1\n"},
        {"first section of a name wins", "[S]\nk = 1\n[S]\nk = 2\nj = 3\n", {{"S", "k", "", "1"}, {"S", "j", "", ""}},
         nullptr},
        {"sub-sections are siblings, first wins",
         "[E]\n[[Enumerate_List]]\nmagic = 5A, A5\n[[b]]\nk = 1\n[[Enumerate_List]]\nmagic = 00\n",
         {{"Enumerate_List", "magic", "E", "5A, A5"}, {"b", "k", "E", "1"}, {"Enumerate_List", "magic", "", ""}},
         nullptr},
        {"look-ups are case-sensitive", "[S]\nKey = 1\n", {{"S", "key", "", ""}, {"s", "Key", "", ""}}, nullptr},
        {"one-character headers", "[\n[[\nk = 1\n", {{"", "k", "", ""}}, "[]\n[[]]\nk = 1\n"},
    };
    for (const ReadCase& c : cases) {
        // Failures are reported from inside the helper, so the trace is what tells which row they
        // belong to.
        SCOPED_TRACE(c.name);
        check_read_case(c);
    }
}

// A lost header would move keys silently: in the first row, dropping `[]` on save would make x a
// key of section A at the next load.
TEST(ConfigObjTest, SavingNeverChangesWhatTheNextLoadReads)
{
    // Lines the reader accepts but whose plain "[name]" / "key = value" form
    // would read differently: each file must load the same after a save, and
    // a second save must write the same text as the first.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty header name after a section", "[A]\nk = 1\n[]\nx = 2\n"},
        {"one-character header", "[\nk = 1\n"},
        {"header without closing bracket", "[S]\n[x\nk = 1\n"},
        {"bracket inside a word", "x[y\nk = 1\n"},
        {"bracket pair inside a word", "[S]\na[[bc\nk = 1\n"},
        {"sub-section name made of brackets", "[S]\nab[[cd\nk = 1\n"},
        {"sub-section without a name", "[S]\n[[\nk = 1\n"},
        {"sub-section before any section", "[[]]\nk = 1\n[[x\nj = 2\n"},
        {"brackets the wrong way round", "]x[    # c\nk = v\n"},
        {"value without key", "[S]\n= =v\n"},
        {"value without key, with comment", "[S]\n  = =  v   # note\nk = 1\n"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk = 1\n"},
        {"empty header before the offset slots",
         "[Offset_Record]\nrecord_list = pubkey, sign\nrecord_list_max_size = 4\n[]\n"
         "record_unit_byte_size = 2\nrecord_unit_big_endian = true\n"},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        // A new directory for each row, so no row sees a file saved by an earlier one.
        ScratchDir dir;
        const std::string path = dir / "c.ini";
        write_file(path, input);
        ConfigObj first(path);
        ASSERT_TRUE(first.loaded());
        ASSERT_TRUE(first.save());
        // Kept now because the second save writes to the same path; it is the reference for the
        // last comparison.
        const std::string saved = read_file(path);
        ConfigObj second(path);
        ASSERT_TRUE(second.loaded());
        // Compares the whole stores instead of chosen look-ups, so a moved key or a changed
        // section name shows up wherever it occurs.
        EXPECT_EQ(second.sections(), first.sections()) << "saved as:\n" << saved;
        ASSERT_TRUE(second.save());
        EXPECT_EQ(read_file(path), saved);
    }
}

// Already in the form that save writes, with one blank around each equals sign and four before a
// trailing comment. That is why the round trip can demand identical text.
const char* const kCommentedFile =
    "# post data layout of the demo board\n"
    "\n"
    "[Post_Data]    # main\n"
    "data_list = header, pubkey\n"
    "public_key_hash_name = pk.bin\n"
    "\n"
    "# where the offsets go\n"
    "[Offset_Record]\n"
    "record_list = pubkey    # only the key\n"
    "\n"
    "[header]\n"
    "value = magic\n"
    "[[Enumerate_List]]    # bytes\n"
    "# two magic bytes\n"
    "magic = 5A, A5\n";

TEST(ConfigObjTest, RoundTripKeepsCommentsBlankLinesAndOrder)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    write_file(path, kCommentedFile);
    ConfigObj config(path);
    ASSERT_TRUE(config.loaded());
    ASSERT_TRUE(config.save());
    EXPECT_EQ(read_file(path), kCommentedFile);

    // Adding a key disturbs nothing else.
    config.writeConfig("Post_Data", "private_key", "00ff");
    ASSERT_TRUE(config.save());
    std::string expected = kCommentedFile;
    // The new key belongs after the last key of its section but before the blank line, so that the
    // comment about the offsets stays next to [Offset_Record].
    const std::string anchor = "public_key_hash_name = pk.bin\n";
    // The anchor must stay in kCommentedFile word for word. If it were not found, npos plus its 30
    // characters would wrap round to position 29 and the key would go into the wrong place.
    expected.insert(expected.find(anchor) + anchor.size(), "private_key = 00ff\n");
    EXPECT_EQ(read_file(path), expected);
    ConfigObj again(path);
    EXPECT_EQ(again.readConfig("Post_Data", "private_key").toString(), "00ff");
}

TEST(ConfigObjTest, WriteConfigSearchesOnlyTheLeadingRunOfKeys)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    // The blank line ends the leading run of [S], which therefore holds just `a`.
    write_file(path, "[S]\na = 0\n\nk = 5\n[T]\n[[sub]]\nx = 1\n");
    ConfigObj config(path);
    // `k = 5` lies behind the blank line and is not found, so a second k is placed right after
    // `a`. Reads take the first match and now give 1, while the old line stays in the file.
    config.writeConfig("S", "k", "1");
    EXPECT_EQ(config.readConfig("S", "k").toString(), "1");
    config.writeConfig("S", "a", "9");           // found in the leading run: replaced
    config.writeConfig("New", "n", "2");         // missing section: appended at the end
    config.writeConfig("sub", "y", "3", "T");    // existing sub-section
    // Goes to the end of [T], not to the end of the file, so it is saved ahead of [New] although
    // that section was added earlier.
    config.writeConfig("other", "z", "4", "T");  // missing sub-section: appended
    config.writeConfig("s2", "w", "5", "P");     // missing parent and sub-section
    ASSERT_TRUE(config.save());
    EXPECT_EQ(read_file(path),
              "[S]\na = 9\nk = 1\n\nk = 5\n[T]\n[[sub]]\nx = 1\ny = 3\n[[other]]\nz = 4\n"
              "[New]\nn = 2\n[P]\n[[s2]]\nw = 5\n");
}

TEST(ConfigObjTest, UnreadableFileLeavesAnEmptyStoreThatCanStillBeWritten)
{
    ScratchDir dir;
    const std::string path = dir / "missing.ini";
    ConfigObj config(path);
    EXPECT_FALSE(config.loaded());
    EXPECT_EQ(config.readConfig("S", "k").toString(), "");
    // The arguments run section, key, value, parent, so E becomes the sub-section and
    // Enumerate_List the header above it.
    config.writeConfig("E", "magic", "5A", "Enumerate_List");
    ASSERT_TRUE(config.save());
    EXPECT_EQ(read_file(path), "[Enumerate_List]\n[[E]]\nmagic = 5A\n");
    EXPECT_FALSE(config.loaded()) << "writing does not make the store loaded";

    // A path that exists but cannot be read as a file must not pass for an empty, loaded one.
    ConfigObj directory(dir.path());
    EXPECT_FALSE(directory.loaded());
}

TEST(ConfigObjTest, RemoveTakesOnlyTheFirstMatch)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    write_file(path, "[S]\nk = 1\nk = 2\n[T]\n[[u]]\nx = 1\n[[u]]\nx = 2\n[S]\nk = 3\n");
    ConfigObj config(path);
    // Removing the first k uncovers the duplicate behind it, so the look-up moves from 1 to 2. The
    // two remove_s calls below are checked the same way.
    config.remove_kv("S", "k");
    EXPECT_EQ(config.readConfig("S", "k").toString(), "2");
    config.remove_s("u", "T");
    EXPECT_EQ(config.readConfig("u", "x", "T").toString(), "2");
    // Takes the whole first [S], including its remaining `k = 2`; the later [S] then answers with
    // 3.
    config.remove_s("S");
    EXPECT_EQ(config.readConfig("S", "k").toString(), "3");
    config.clear();
    EXPECT_FALSE(config.loaded());
    config.remove_s("S");  // not loaded: nothing happens
    EXPECT_TRUE(config.sections().empty());
}

TEST(ConfigObjTest, SaveWithSecretIsOwnerOnlyAndKeepsOtherPermissions)
{
    ScratchDir dir;
    // With no mask, the modes checked below come from save itself. A mask of 077, for instance,
    // would make a new file 0600 even if the secret flag were ignored.
    const mode_t old_mask = ::umask(0);
    {
        ConfigObj fresh(dir / "fresh.ini");
        fresh.setHoldsSecret(true);
        fresh.writeConfig("Post_Data", "private_key", "ab");
        ASSERT_TRUE(fresh.save());
        EXPECT_EQ(file_mode(dir / "fresh.ini"), 0600);

        write_file(dir / "shared.ini", "[Post_Data]\n");
        ::chmod((dir / "shared.ini").c_str(), 0664);
        // The file already exists and is group-writable; a secret must narrow the mode instead of
        // keeping it.
        ConfigObj shared(dir / "shared.ini");
        shared.setHoldsSecret(true);
        shared.writeConfig("Post_Data", "private_key", "ab");
        ASSERT_TRUE(shared.save());
        EXPECT_EQ(file_mode(dir / "shared.ini"), 0600);

        write_file(dir / "plain.ini", "[S]\n");
        ::chmod((dir / "plain.ini").c_str(), 0640);
        ConfigObj plain(dir / "plain.ini");
        plain.writeConfig("S", "k", "1");
        ASSERT_TRUE(plain.save());
        // Saving replaces the file, so its mode has to be carried over to the new one. 0640
        // differs from the 0600 used for secrets, which tells the two paths apart.
        EXPECT_EQ(file_mode(dir / "plain.ini"), 0640);
    }
    ::umask(old_mask);
    EXPECT_EQ(directory_entries(dir.path()), 3u) << "a temporary file was left behind";
}

TEST(ConfigObjTest, FailedSaveLeavesTheOriginalWhole)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    const std::string original = "[Post_Data]\ndata_list = a\n";
    write_file(path, original);
    ConfigObj config(path);
    // Makes the text to save 105 bytes long, 26 from the original and 79 for the new line, well
    // beyond the limit of 16 set below.
    config.writeConfig("Post_Data", "private_key", std::string(64, 'a'));

    // Declared outside the block so that the limit object is destroyed before the checks run and
    // report.
    bool saved_ok;
    {
        FileSizeLimit limit(16);  // the write fails part-way, as on a full disk
        saved_ok = config.save();
    }
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(directory_entries(dir.path()), 1u) << "the temporary file must be removed";
}

TEST(ConfigObjTest, SaveRefusesToOverwriteAnEditMadeSinceTheRead)
{
    ScratchDir dir;
    const std::string path = dir / "c.ini";
    const std::string edited = "[Post_Data]\ndata_list = a, b\n";
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "file removed" : "file edited");
        // Resets the file at the start of each pass, since the first pass leaves the edited text
        // behind.
        write_file(path, "[Post_Data]\ndata_list = a\n");
        ConfigObj config(path);
        ASSERT_TRUE(config.loaded());
        config.writeConfig("Post_Data", "private_key", "00ff");
        if (removed) {
            std::remove(path.c_str());
        } else {
            write_file(path, edited);
        }
        // The store has to notice that the file no longer matches what it read. A removed file
        // counts as a change too and must not be created again.
        EXPECT_FALSE(config.save());
        EXPECT_EQ(file_exists(path), !removed);
        EXPECT_EQ(read_file(path), removed ? "" : edited);
        EXPECT_EQ(directory_entries(dir.path()), removed ? 0u : 1u);
    }
    // Reading again takes the edit in, and saving works again.
    ConfigObj config(path);
    // The last pass left the directory empty, so this store was built without a file and the text
    // appears only after its first read.
    write_file(path, edited);
    // Makes the edited text the new basis for the check in save; without this call the file would
    // still count as changed.
    config.readFile();
    config.writeConfig("Post_Data", "private_key", "00ff");
    EXPECT_TRUE(config.save());
    EXPECT_EQ(read_file(path), edited + "private_key = 00ff\n");
}

TEST(ConfigObjTest, SaveThroughALinkReplacesTheTarget)
{
    ScratchDir dir;
    write_file(dir / "real.ini", "[S]\n");
    // The target comes first and the link second.
    std::filesystem::create_symlink(dir / "real.ini", dir / "link.ini");
    ConfigObj config(dir / "link.ini");
    config.writeConfig("S", "k", "1");
    ASSERT_TRUE(config.save());
    // Renaming a new file onto the link's own path would replace the link with a plain file and
    // leave real.ini as it was, so save has to work on the target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(read_file(dir / "real.ini"), "[S]\nk = 1\n");
}

}  // namespace
