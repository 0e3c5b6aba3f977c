// Fuzz target: the remembered-choices file (settings_file.h).
//
// Any text parses without harm; what it held, written out again, reads back
// to the same values and writes again to the same text, so saving never
// changes what the next start restores. A value that GLib cannot keep as
// given (a line end, leading blanks) is kept escaped, never cut.
#include "fuzz_check.h"
#include "settings_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  SettingsValues first;
  std::string error;
  if (!settings_parse(text, &first, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  if (!first.has_history) return 0;

  const std::string saved = settings_to_text(first);
  SettingsValues second;
  FUZZ_CHECK(settings_parse(saved, &second, &error));
  FUZZ_CHECK(second.has_history);
  // Unset and empty values are both written as empty or left out; past
  // that, every value must come back as it was.
  auto same = [](const std::optional<std::string> &a, const std::optional<std::string> &b) {
    return a.value_or("") == b.value_or("");
  };
  FUZZ_CHECK(same(first.chip, second.chip));
  FUZZ_CHECK(same(first.stora, second.stora));
  FUZZ_CHECK(same(first.addr, second.addr));
  FUZZ_CHECK(same(first.num, second.num));
  FUZZ_CHECK(same(first.lst, second.lst));
  FUZZ_CHECK(same(first.download_bin_path, second.download_bin_path));
  FUZZ_CHECK(same(first.history, second.history));
  FUZZ_CHECK(settings_to_text(second) == saved);
  return 0;
}
