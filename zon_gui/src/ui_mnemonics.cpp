// Mnemonics of a UI definition, read with GLib's XML reader; see
// ui_mnemonics.h.
#include "ui_mnemonics.h"

#include <glib.h>

#include <cstring>
#include <map>
#include <set>

namespace {

// What the reader keeps while it walks the file.
struct Walk {
  std::vector<UiLabel> labels;
  std::vector<long> open_objects;   // index into labels of each open <object>, -1 for none
  std::string property;             // the <property> being read ("label", "use-underline")
  bool in_property = false;
  std::string text;
};

// GMarkup passes names and values as parallel arrays ended by a null name. The result points into
// the parser's own data, so a caller that needs it after the callback has to copy it.
const char *attribute(const gchar **names, const gchar **values, const char *wanted) {
  for (size_t i = 0; names[i] != nullptr; ++i) {
    if (strcmp(names[i], wanted) == 0) return values[i];
  }
  return nullptr;
}

// Objects nest, so each one goes on a stack and the properties that follow belong to the
// innermost. The stack holds indexes, not pointers, because a nested object makes `labels` grow,
// which may move its elements.
void start_element(GMarkupParseContext *, const gchar *element, const gchar **names,
                   const gchar **values, gpointer data, GError **) {
  Walk *walk = static_cast<Walk *>(data);
  if (strcmp(element, "object") == 0) {
    UiLabel label;
    const char *id = attribute(names, values, "id");
    const char *type = attribute(names, values, "class");
    label.id = id ? id : "";
    label.type = type ? type : "";
    walk->labels.push_back(label);
    walk->open_objects.push_back(static_cast<long>(walk->labels.size()) - 1);
  } else if (strcmp(element, "property") == 0) {
    const char *name = attribute(names, values, "name");
    walk->property = name ? name : "";
    // GtkBuilder takes "use_underline" and "use-underline" alike.
    for (char &c : walk->property) c = c == '_' ? '-' : c;
    walk->in_property = true;
    // text() only appends, so without this the previous property's text would run into this one.
    walk->text.clear();
  }
}

bool is_true(const std::string &text) {
  return text == "True" || text == "true" || text == "yes" || text == "1";
}

// A property takes effect here because its text is complete only at the closing tag. One that
// stands outside every object is dropped.
void end_element(GMarkupParseContext *, const gchar *element, gpointer data, GError **) {
  Walk *walk = static_cast<Walk *>(data);
  if (strcmp(element, "object") == 0) {
    if (!walk->open_objects.empty()) walk->open_objects.pop_back();
  } else if (strcmp(element, "property") == 0) {
    walk->in_property = false;
    if (walk->open_objects.empty()) return;
    UiLabel &label = walk->labels[static_cast<size_t>(walk->open_objects.back())];
    if (walk->property == "label") label.label = walk->text;
    if (walk->property == "use-underline") label.use_underline = is_true(walk->text);
  }
}

// The chunk is not null-terminated and one property's text may come in several, hence the append
// with a length. Blanks between elements arrive here too and are ignored, as no property is open
// then.
void text(GMarkupParseContext *, const gchar *chars, gsize len, gpointer data, GError **) {
  Walk *walk = static_cast<Walk *>(data);
  if (walk->in_property) walk->text.append(chars, len);
}

char32_t lower(char32_t c) { return static_cast<char32_t>(g_unichar_tolower(c)); }

}  // namespace

// Steps over "__" as a pair, so that its second underscore cannot start a mnemonic: "A__b _Cd"
// gives 'c'. A single underscore at the very end gives 0.
char32_t mnemonic_key(const std::string &label) {
  const char *p = label.c_str();
  while (*p != '\0') {
    if (*p == '_') {
      if (p[1] == '_') {
        p += 2;
        continue;
      }
      if (p[1] == '\0') return 0;
      return lower(g_utf8_get_char_validated(p + 1, -1));
    }
    p = g_utf8_next_char(p);
  }
  return 0;
}

bool ui_labels(const std::string &ui_text, std::vector<UiLabel> *out, std::string *error) {
  Walk walk;
  GMarkupParser parser = {start_element, end_element, text, nullptr, nullptr};
  GMarkupParseContext *context =
      g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &walk, nullptr);
  GError *err = nullptr;
  // end_parse reports what is still open at the end of the text, such as an unclosed element. It
  // is skipped when parsing has already failed, as `err` is then set.
  bool ok = g_markup_parse_context_parse(context, ui_text.data(),
                                         static_cast<gssize>(ui_text.size()), &err) &&
            g_markup_parse_context_end_parse(context, &err);
  g_markup_parse_context_free(context);
  if (!ok) {
    if (error != nullptr) *error = err ? err->message : "not well-formed";
    if (err != nullptr) g_error_free(err);
    return false;
  }
  // Reached only on success, so a failed read leaves the caller's vector as it was.
  out->clear();
  for (UiLabel &label : walk.labels) {
    if (label.label.empty()) continue;
    // Worked out after the walk because "label" and "use-underline" may come in either order
    // within an object.
    label.key = label.use_underline ? mnemonic_key(label.label) : 0;
    out->push_back(label);
  }
  return true;
}

std::vector<std::string> mnemonic_clashes(const std::vector<UiLabel> &labels) {
  std::map<char32_t, std::vector<std::string>> by_key;
  for (const UiLabel &label : labels) {
    if (label.key != 0) by_key[label.key].push_back(label.id);
  }
  std::vector<std::string> clashes;
  for (const auto &entry : by_key) {
    if (entry.second.size() < 2) continue;
    // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed array supplies it.
    char key[8] = {};
    g_unichar_to_utf8(static_cast<gunichar>(entry.first), key);
    std::string line = std::string(key) + ":";
    for (const std::string &id : entry.second) line += " " + id;
    clashes.push_back(line);
  }
  return clashes;
}

bool is_button_type(const std::string &type) {
  return type == "GtkButton" || type == "GtkCheckButton" || type == "GtkToggleButton";
}

// With r and a taken, "Read all" gives "edl": the blank is not alphanumeric (nor is an
// underscore), and the second l is already in the result.
std::string free_letters(const UiLabel &label, const std::vector<UiLabel> &labels) {
  std::set<char32_t> taken;
  for (const UiLabel &other : labels) {
    if (other.key != 0) taken.insert(other.key);
  }
  std::string free;
  for (const char *p = label.label.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isalnum(c)) continue;
    char32_t key = lower(c);
    if (taken.count(key) != 0) continue;
    char utf8[8] = {};
    g_unichar_to_utf8(static_cast<gunichar>(key), utf8);
    if (free.find(utf8) == std::string::npos) free += utf8;
  }
  return free;
}
