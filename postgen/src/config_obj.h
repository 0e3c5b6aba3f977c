// The INI configuration store of postgen.
//
// ConfigObj holds one INI file in memory: top-level sections ("[name]"), one
// level of sub-sections ("[[name]]") inside them, and one entry per body
// line. Blank and comment lines are entries with an empty key, so a file
// that is read and saved again keeps its lines, comments and order; only the
// spacing around "=" and before comments is normalised. Look-ups are
// case-sensitive and take the first match; duplicates stay in the model.
//
// Saving replaces the file in one step where it can (a temporary file in the
// same directory, given the file's owner and group, flushed, then renamed
// over the original), so a crash or a full disk leaves either the old or the
// new file, never half of one. Where it cannot (a directory we may not write,
// another user's file), the file is rewritten in place with its old content
// held in memory and put back if the write fails. A save never overwrites an
// edit made to the file since it was read. A store marked as holding a secret
// makes its owner's file owner-only. Single-threaded use.
#pragma once

#include "sha256.h"
#include "value.h"

#include <string>
#include <vector>

// One line of a section body.
struct config_kv_t {
    std::string comment;  // the line's comment with its leading "#", or empty
    std::string key;      // empty for blank, comment-only and unusable lines
    Value value;
};
bool operator==(const config_kv_t& a, const config_kv_t& b);

// One top-level section or one sub-section.
struct config_section_t {
    std::string name;     // empty for the root section (lines before any header)
    std::string comment;  // the comment of the header line, or empty
    // The header line as read, kept only when "[name]" ("[[name]]") would
    // read back differently (the name of "x[y" is "[", and "[[]" is a sub-
    // section); empty otherwise, and for sections made by writeConfig.
    std::string header_text;
    std::vector<config_kv_t> kvs;            // body lines in file order
    std::vector<config_section_t> subs;      // sub-sections (top level only)
};
// Same name, comment, lines and sub-sections (header_text is not compared).
bool operator==(const config_section_t& a, const config_section_t& b);

class ConfigObj {
public:
    // Remembers `file_name` and reads it (readFile); test loaded() afterwards.
    explicit ConfigObj(std::string file_name);
    // Wipes and releases the model.
    ~ConfigObj();
    ConfigObj(const ConfigObj&) = delete;
    ConfigObj& operator=(const ConfigObj&) = delete;

    // (Re)reads the file into the model. A file that cannot be opened for
    // reading and writing leaves the store empty and not loaded; nothing is
    // printed.
    void readFile();

    // Replaces the model with the lines of `content`, read as readFile reads
    // a file; the store is then loaded. For checks that need no file.
    void readText(const std::string& content);

    // The text save() writes for the model. Saving never changes what the
    // next read gives: lines whose usual form would read differently (a
    // header "[]" after the first section, "x[y", a value without a key) are
    // written in a form that reads back the same.
    std::string renderText() const;

    // Value of `key` in the top-level section `section` (parent empty) or in
    // the sub-section `section` of the top-level section `parent`. Only the
    // first section of a name is examined. Empty when not loaded or absent.
    Value readConfig(const std::string& section, const std::string& key,
                     const std::string& parent = "") const;

    // Sets `key` to `value`, creating the section, sub-section or entry when
    // missing. An existing key is only found in the run of key lines that
    // opens the section; otherwise the entry is inserted at the end of that
    // run. Works whether or not the store is loaded.
    void writeConfig(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& parent = "");

    // Writes the whole model (renderText) to the file name given at
    // construction; a symbolic link is followed. An existing file keeps its
    // owner, group and permissions (minus group and other access when the
    // store holds a secret and the file is ours); a new file gets 0666 less
    // the umask, or 0600 with a secret. A store read from the file refuses
    // to save when the file no longer holds what was read (someone edited,
    // replaced or removed it meanwhile). Returns true when the new content is
    // in place, false when the file was left as it was.
    bool save();

    // Releases every section and entry; the store is then not loaded.
    void clear();

    // Removes the first entry `key` of the section chosen as by readConfig.
    void remove_kv(const std::string& section, const std::string& key, const std::string& parent = "");

    // Removes the first top-level section `section` (parent empty) or the
    // first sub-section `section` of the first top-level section `parent`,
    // with everything in it.
    void remove_s(const std::string& section, const std::string& parent = "");

    // Marks the store as holding a secret (a private key): save() then keeps
    // the file readable by its owner only, and the model is wiped when
    // released.
    void setHoldsSecret(bool holds_secret);

    // True once readFile opened and parsed the file.
    bool loaded() const { return is_loaded; }

    // The sections in file order (the root section first after a read).
    const std::vector<config_section_t>& sections() const { return head; }

private:
    config_section_t* findTop(const std::string& name);
    const config_section_t* findTop(const std::string& name) const;
    config_section_t* findSection(const std::string& section, const std::string& parent);
    const config_section_t* findSection(const std::string& section, const std::string& parent) const;

    std::vector<config_section_t> head;
    std::string file_name;
    bool is_loaded = false;
    bool holds_secret = false;
    bool read_from_file = false;  // the model came from the file, whose content had loaded_digest
    sha256_t loaded_digest{};
};
