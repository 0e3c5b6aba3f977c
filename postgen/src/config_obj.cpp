// The INI configuration store of postgen (see config_obj.h).
#include "config_obj.h"

#include "sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Splits `content` into lines at line feeds; a last line without a line feed
// counts too.
std::vector<std::string> split_lines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        lines.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return lines;
}

enum class header_t { none, section, sub_section };

// What a trimmed line without its comment opens. Only these tests decide:
// the brackets need not stand at the ends.
header_t header_kind(const std::string& line)
{
    if (line.find('=') != std::string::npos) return header_t::none;
    const bool has_pair = line.find("[[") != std::string::npos;
    if (line.find('[') != std::string::npos && !has_pair) return header_t::section;
    if (has_pair && line.find("[[[") == std::string::npos) return header_t::sub_section;
    return header_t::none;
}

// The name a header line of `kind` gives: the line without its first and
// last character (section), or without its first two and last two (sub-
// section; a line of two or three characters loses only its first two).
std::string header_name(const std::string& line, header_t kind)
{
    if (kind == header_t::section) return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    return line.size() >= 4 ? line.substr(2, line.size() - 4) : line.substr(2);
}

// The header line that is written for a section of `kind` named `name`.
std::string canonical_header(const std::string& name, header_t kind)
{
    return kind == header_t::section ? "[" + name + "]" : "[[" + name + "]]";
}

// Body line: key and value from the pieces between equals signs.
config_kv_t make_entry(const std::string& line, std::string comment)
{
    config_kv_t entry;
    entry.comment = std::move(comment);
    std::vector<std::string> parts = split(line, "=");
    if (parts.size() == 2) {
        entry.key = parts[0];
        entry.value.setValue(parts[1]);
    } else if (parts.size() == 1 && line.find('=') != std::string::npos) {
        entry.key = parts[0];
    }
    for (std::string& part : parts) wipe_secret(part);
    return entry;
}

config_section_t make_section(std::string name, std::string comment)
{
    config_section_t section;
    section.name = std::move(name);
    section.comment = std::move(comment);
    return section;
}

// A section read from the header `line` of `kind`. The line itself is kept
// when "[name]" (or "[[name]]") would read back as something else, as the
// names of "x[y" or "a[[bc" would.
config_section_t section_from_header(const std::string& line, header_t kind, std::string comment)
{
    config_section_t section = make_section(header_name(line, kind), std::move(comment));
    const std::string canonical = canonical_header(section.name, kind);
    if (header_kind(canonical) != kind || header_name(canonical, kind) != section.name) section.header_text = line;
    return section;
}

config_kv_t make_kv(const std::string& key, const std::string& value)
{
    config_kv_t entry;
    entry.key = key;
    entry.value.setValue(value);
    return entry;
}

void append_entries(std::string& out, const std::vector<config_kv_t>& kvs)
{
    for (const config_kv_t& entry : kvs) {
        if (!entry.key.empty()) {
            out += entry.key;
            out += " = ";
            out += entry.value.text();
            if (!entry.comment.empty()) out += "    ";
        } else if (!entry.value.text().empty()) {
            // A value without a key (read from "= =v"): " = v" would read
            // back as the key v, so the empty key is spelt as a piece of
            // blanks between two equals signs.
            out += "= = ";
            out += entry.value.text();
            if (!entry.comment.empty()) out += "    ";
        }
        out += entry.comment;
        out += '\n';
    }
}

void append_header(std::string& out, const config_section_t& section, header_t kind)
{
    out += section.header_text.empty() ? canonical_header(section.name, kind) : section.header_text;
    if (!section.comment.empty()) out += "    ";
    out += section.comment;
    out += '\n';
}

// Writes `size` bytes at `data` to `fd` from offset `offset` on; false on
// any error.
bool write_all_at(int fd, const char* data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads all of `fd` from its start into `content`; false on a read error.
// The file may hold a private key: the room is reserved up front so that no
// reallocation leaves a copy of it behind, and the buffer is wiped.
bool read_all(int fd, std::string& content)
{
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) content.reserve(static_cast<size_t>(status.st_size));
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            wipe_secret(buffer, sizeof buffer);
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    wipe_secret(buffer, sizeof buffer);
    return true;
}

sha256_t digest_of(const std::string& content)
{
    sha256_stream_t stream;
    sha256_init(stream);
    sha256_update(stream, content.data(), content.size());
    sha256_t digest;
    sha256_final(stream, digest);
    return digest;
}

bool same_digest(const sha256_t& a, const sha256_t& b)
{
    return std::memcmp(a.hash, b.hash, sizeof a.hash) == 0;
}

// Whether the file at `path` still holds the content whose digest is
// `expected`; false when it cannot be read.
bool holds_content(const std::string& path, const sha256_t& expected)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string content;
    const bool read = read_all(fd, content);
    ::close(fd);
    const bool same = read && same_digest(digest_of(content), expected);
    wipe_secret(content);
    return same;
}

mode_t current_umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The path the new content must replace: a symbolic link is followed so that
// the rename replaces the file it points to, not the link.
std::string resolve_target(const std::string& file_name)
{
    struct stat link_status;
    if (::lstat(file_name.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(file_name.c_str(), resolved) != nullptr) return resolved;
    }
    return file_name;
}

// Flushes the directory holding `path` so that the rename itself survives a
// crash; a failure here does not undo the save.
void sync_directory_of(const std::string& path)
{
    const std::string directory = getFilePath(path, "/");
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// How a save went: done, failed (nothing changed on disk), or unsuitable
// (this way cannot keep the file as it must be; nothing changed either).
enum class save_path_t { done, failed, unsuitable };

// Writes `text` to a temporary file beside `target` and renames it over the
// target, so that a crash leaves the old or the new file whole. `existing`
// (null for a new file) gives the owner and group the file must keep: when
// the temporary file cannot be given them (another user's file), or cannot
// be created at all (a directory we may not write), this way is unsuitable.
save_path_t replace_file(const std::string& target, const std::string& text, const struct stat* existing,
                         mode_t mode)
{
    std::string temp_name = target + ".XXXXXX";
    const int fd = ::mkstemp(temp_name.data());  // created 0600: never readable by others
    if (fd < 0) return save_path_t::unsuitable;
    if (existing != nullptr && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        ::close(fd);
        ::unlink(temp_name.c_str());
        return save_path_t::unsuitable;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && write_all_at(fd, text.data(), text.size(), 0);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp_name.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp_name.c_str());
        return save_path_t::failed;
    }
    sync_directory_of(target);
    return save_path_t::done;
}

// Rewrites `target` in place (truncate, write, flush), which keeps its owner,
// group, links and mode; `mode` is applied first when it differs (a secret
// narrowing the owner's file). The old content and mode are held until the
// new content is on disk: when the write fails they are put back, and the
// save reports failure.
save_path_t rewrite_in_place(const std::string& target, const std::string& text, const struct stat& existing,
                             mode_t mode)
{
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return save_path_t::failed;
    std::string old_content;
    bool ok = read_all(fd, old_content);
    if (ok && mode != (existing.st_mode & 07777)) ok = ::fchmod(fd, mode) == 0;
    if (ok) {
        ok = ::ftruncate(fd, 0) == 0 && write_all_at(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0;
        if (!ok) {
            // The blocks the old content held were freed by the truncation,
            // so it fits again where the new content did not.
            if (::ftruncate(fd, 0) == 0 && write_all_at(fd, old_content.data(), old_content.size(), 0)) {
                ::fsync(fd);
            }
            ::fchmod(fd, existing.st_mode & 07777);
        }
    }
    wipe_secret(old_content);
    ok = (::close(fd) == 0) && ok;
    return ok ? save_path_t::done : save_path_t::failed;
}

}  // namespace

bool operator==(const config_kv_t& a, const config_kv_t& b)
{
    return a.comment == b.comment && a.key == b.key && a.value.text() == b.value.text();
}

bool operator==(const config_section_t& a, const config_section_t& b)
{
    return a.name == b.name && a.comment == b.comment && a.kvs == b.kvs && a.subs == b.subs;
}

ConfigObj::ConfigObj(std::string name) : file_name(std::move(name))
{
    readFile();
}

ConfigObj::~ConfigObj()
{
    clear();
}

void ConfigObj::readFile()
{
    if (is_loaded) clear();
    head.clear();
    // Opening for update too: a configuration we could not write back is
    // treated as missing, since a generated key must be storable.
    const int fd = ::open(file_name.c_str(), O_RDWR | O_CLOEXEC);
    std::string content;
    const bool read = fd >= 0 && read_all(fd, content);
    if (fd >= 0) ::close(fd);
    if (!read) {
        wipe_secret(content);
        is_loaded = false;
        read_from_file = false;
        return;
    }
    readText(content);
    loaded_digest = digest_of(content);
    read_from_file = true;
    wipe_secret(content);
}

void ConfigObj::readText(const std::string& content)
{
    if (is_loaded) clear();
    head.clear();
    read_from_file = false;
    std::vector<std::string> lines = split_lines(content);
    head.push_back(make_section("", ""));
    size_t top = 0;                           // index of the current top-level section
    config_section_t* current = &head[0];     // section receiving entries
    for (std::string& raw : lines) {
        std::string line = modify_string(raw);
        wipe_secret(raw);
        std::string comment;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            comment = modify_string(line.substr(hash));
            std::string before = line.substr(0, hash);
            std::string body = modify_string(before);
            wipe_secret(before);
            wipe_secret(line);
            line = std::move(body);
        }
        const header_t kind = header_kind(line);
        if (kind == header_t::section) {
            head.push_back(section_from_header(line, kind, std::move(comment)));
            top = head.size() - 1;
            current = &head[top];
        } else if (kind == header_t::sub_section) {
            head[top].subs.push_back(section_from_header(line, kind, std::move(comment)));
            current = &head[top].subs.back();
        } else {
            current->kvs.push_back(make_entry(line, std::move(comment)));
        }
        wipe_secret(line);
    }
    is_loaded = true;
}

config_section_t* ConfigObj::findTop(const std::string& name)
{
    for (config_section_t& section : head) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

const config_section_t* ConfigObj::findTop(const std::string& name) const
{
    for (const config_section_t& section : head) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

config_section_t* ConfigObj::findSection(const std::string& section, const std::string& parent)
{
    const ConfigObj* self = this;
    return const_cast<config_section_t*>(self->findSection(section, parent));
}

const config_section_t* ConfigObj::findSection(const std::string& section, const std::string& parent) const
{
    if (parent.empty()) return findTop(section);
    const config_section_t* top = findTop(parent);
    if (top == nullptr) return nullptr;
    for (const config_section_t& sub : top->subs) {
        if (sub.name == section) return &sub;
    }
    return nullptr;
}

Value ConfigObj::readConfig(const std::string& section, const std::string& key,
                            const std::string& parent) const
{
    if (!is_loaded) return Value();
    const config_section_t* target = findSection(section, parent);
    if (target == nullptr) return Value();
    for (const config_kv_t& entry : target->kvs) {
        if (entry.key == key) return entry.value;
    }
    return Value();
}

void ConfigObj::writeConfig(const std::string& section, const std::string& key,
                            const std::string& value, const std::string& parent)
{
    if (head.empty()) {
        config_section_t created = make_section(section, "");
        created.kvs.push_back(make_kv(key, value));
        if (parent.empty()) {
            head.push_back(std::move(created));
        } else {
            config_section_t top = make_section(parent, "");
            top.subs.push_back(std::move(created));
            head.push_back(std::move(top));
        }
        return;
    }

    config_section_t* target = nullptr;
    if (parent.empty()) {
        target = findTop(section);
        if (target == nullptr) {
            head.push_back(make_section(section, ""));
            target = &head.back();
        }
    } else {
        config_section_t* top = findTop(parent);
        if (top == nullptr) {
            head.push_back(make_section(parent, ""));
            top = &head.back();
        }
        if (top->subs.empty()) {
            config_section_t created = make_section(section, "");
            created.kvs.push_back(make_kv(key, value));
            top->subs.push_back(std::move(created));
            return;
        }
        for (config_section_t& sub : top->subs) {
            if (sub.name == section) {
                target = &sub;
                break;
            }
        }
        if (target == nullptr) {
            top->subs.push_back(make_section(section, ""));
            target = &top->subs.back();
        }
    }

    std::vector<config_kv_t>& kvs = target->kvs;
    // Only the run of key lines that opens the section is searched; the new
    // entry closes that run, in front of the first blank or comment line.
    size_t i = 0;
    for (; i < kvs.size(); ++i) {
        if (kvs[i].key == key) {
            kvs[i].value.setValue(value);
            return;
        }
        if (i + 1 < kvs.size() && kvs[i + 1].key.empty()) {
            ++i;
            break;
        }
    }
    kvs.insert(kvs.begin() + static_cast<std::ptrdiff_t>(i), make_kv(key, value));
}

std::string ConfigObj::renderText() const
{
    // Reserved up front so that no reallocation leaves a copy of a key in
    // released memory.
    size_t estimate = 0;
    for (const config_section_t& section : head) {
        estimate += section.header_text.size() + section.name.size() + section.comment.size() + 16;
        for (const config_kv_t& entry : section.kvs) {
            estimate += entry.key.size() + entry.value.text().size() + entry.comment.size() + 16;
        }
        for (const config_section_t& sub : section.subs) {
            estimate += sub.header_text.size() + sub.name.size() + sub.comment.size() + 16;
            for (const config_kv_t& entry : sub.kvs) {
                estimate += entry.key.size() + entry.value.text().size() + entry.comment.size() + 16;
            }
        }
    }
    std::string out;
    out.reserve(estimate);
    for (size_t i = 0; i < head.size(); ++i) {
        const config_section_t& section = head[i];
        // Only the first section goes without a header: it is the root (the
        // lines before any header). A later section with an empty name ("[]")
        // keeps its header, or its lines would join the section before it.
        if (i != 0 || !section.name.empty()) append_header(out, section, header_t::section);
        append_entries(out, section.kvs);
        for (const config_section_t& sub : section.subs) {
            append_header(out, sub, header_t::sub_section);
            append_entries(out, sub.kvs);
        }
    }
    return out;
}

bool ConfigObj::save()
{
    const std::string target = resolve_target(file_name);
    struct stat status;
    const bool exists = ::stat(target.c_str(), &status) == 0;
    // Someone else's edit made since we read the file would be lost; the
    // save is refused instead and the file left as they wrote it.
    if (read_from_file && !(exists && holds_content(target, loaded_digest))) return false;

    mode_t mode = exists ? status.st_mode & 07777 : 0666 & ~current_umask();
    // A secret narrows the file to its owner, but only the owner decides who
    // else may read it: root storing into a user's file keeps its mode.
    if (holds_secret && (!exists || status.st_uid == ::geteuid())) mode &= ~static_cast<mode_t>(077);

    std::string text = renderText();
    save_path_t path = replace_file(target, text, exists ? &status : nullptr, mode);
    if (path == save_path_t::unsuitable && exists) path = rewrite_in_place(target, text, status, mode);
    wipe_secret(text);
    return path == save_path_t::done;
}

void ConfigObj::clear()
{
    if (holds_secret) {
        for (config_section_t& section : head) {
            for (config_kv_t& entry : section.kvs) entry.value.wipe();
            for (config_section_t& sub : section.subs) {
                for (config_kv_t& entry : sub.kvs) entry.value.wipe();
            }
        }
    }
    head.clear();
    is_loaded = false;
    read_from_file = false;
}

void ConfigObj::remove_kv(const std::string& section, const std::string& key, const std::string& parent)
{
    if (!is_loaded) return;
    config_section_t* target = findSection(section, parent);
    if (target == nullptr) return;
    for (auto it = target->kvs.begin(); it != target->kvs.end(); ++it) {
        if (it->key == key) {
            target->kvs.erase(it);
            return;
        }
    }
}

void ConfigObj::remove_s(const std::string& section, const std::string& parent)
{
    if (!is_loaded) return;
    std::vector<config_section_t>* list = &head;
    if (!parent.empty()) {
        config_section_t* top = findTop(parent);
        if (top == nullptr) return;
        list = &top->subs;
    }
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->name == section) {
            list->erase(it);
            return;
        }
    }
}

void ConfigObj::setHoldsSecret(bool secret)
{
    holds_secret = secret;
}
