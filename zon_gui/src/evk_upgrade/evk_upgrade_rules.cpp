// The EVK firmware window's command words, version-line rule, ending texts
// and lock rule; see evk_upgrade_rules.h.
#include "evk_upgrade/evk_upgrade_rules.h"

#include <glib.h>

#include <cstring>

#include "command_words.h"

const char kUpfwChip[] = "SK02";
const char kUpfwVersionPattern[] = "evk version:";

namespace {

char **words_with_device(const char *const *head, unsigned bus, unsigned device) {
  return command_words_for_device(head, CommandDevice{bus, device}, false,
                                  DEVICE_WORDS_BUS_ADDRESS);
}

// Length of text without its line end ("\n", "\r\n"), if it has one.
size_t length_without_line_end(const char *text) {
  size_t len = strlen(text);
  if (len > 0 && text[len - 1] == '\n') --len;
  if (len > 0 && text[len - 1] == '\r') --len;
  return len;
}

}  // namespace

char **upfw_read_words(const char *tool, unsigned bus, unsigned device) {
  const char *head[] = {tool ? tool : "", kUpfwChip, "up", "-ev", nullptr};
  return words_with_device(head, bus, device);
}

char **upfw_upgrade_words(const char *tool, const char *fw_path, unsigned bus,
                          unsigned device) {
  const char *head[] = {tool ? tool : "", kUpfwChip, "up", "-i", fw_path ? fw_path : "", nullptr};
  return words_with_device(head, bus, device);
}

bool upfw_version_from_line(const char *line, char *out, size_t cap) {
  if (cap == 0) return false;
  out[0] = '\0';
  const char *found = line ? strstr(line, kUpfwVersionPattern) : nullptr;
  if (found == nullptr) return false;
  const char *version = found + strlen(kUpfwVersionPattern);
  if (*version == ' ') ++version;
  gchar *clean = g_utf8_make_valid(version, static_cast<gssize>(length_without_line_end(version)));
  // Cut at a character boundary, so the field never ends in half a letter.
  size_t keep = strlen(clean);
  if (keep > cap - 1) {
    const char *end = g_utf8_find_prev_char(clean, clean + cap);
    keep = end ? static_cast<size_t>(end - clean) : 0;
  }
  memcpy(out, clean, keep);
  out[keep] = '\0';
  g_free(clean);
  return true;
}

const char *upfw_end_text(UpfwOp op, const UpfwEnding &ending) {
  if (op == UPFW_OP_READ) {
    // The version line is the answer: a tool that then hangs until the
    // limit has still been read.
    if (ending.version_found && (ending.exit_ok || ending.timed_out)) return "Version read";
    return ending.timed_out ? "Read version timeout" : "Read Fail";
  }
  if (ending.timed_out) return "Upgrade Fail (no answer)";
  return ending.exit_ok ? "Upgrade Successfully" : "Upgrade Fail";
}
