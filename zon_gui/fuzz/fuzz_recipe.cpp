// Fuzz target: the batch recipe reader (multi_download/recipe.h).
//
// Any text is read or refused without harm, and a refusal always says
// something. A recipe that is read has nothing recipe_problems objects to
// (reading and saving keep the same rules), and its saved text reads back
// to the same recipe and saves again to the same text, so that saving
// never changes what a batch burns. Image sizes come from a stand-in that
// derives them from the path (some paths missing, some empty), so no file
// is touched.
#include "fuzz_check.h"
#include "multi_download/recipe.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char kFolder[] = "/fuzz/line";

bool stand_in_size(const std::string &path, uint64_t *size, std::string *error) {
  const unsigned hash = g_str_hash(path.c_str());
  if (hash % 7 == 0) {
    *error = "no such file";
    return false;
  }
  *size = hash % 11 == 0 ? 0 : 1 + hash % 0x3000;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  Recipe first;
  std::vector<RecipeError> errors;
  if (!recipe_parse(text, kFolder, stand_in_size, &first, &errors)) {
    FUZZ_CHECK(!errors.empty());
    for (const RecipeError &error : errors) FUZZ_CHECK(!error.text.empty() && error.line >= 0);
    return 0;
  }
  FUZZ_CHECK(errors.empty());
  FUZZ_CHECK(recipe_problems(first).empty());

  const std::string saved = recipe_to_text(first, kFolder);
  Recipe second;
  FUZZ_CHECK(recipe_parse(saved, kFolder, stand_in_size, &second, &errors));
  FUZZ_CHECK(second == first);
  FUZZ_CHECK(recipe_to_text(second, kFolder) == saved);
  return 0;
}
