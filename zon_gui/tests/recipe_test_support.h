// A scratch folder for the recipe tests: files made in it by relative
// path (folders on the way created), everything removed at the end.
#pragma once

#include <ftw.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace recipetest {

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/zon_recipe_test.XXXXXX";
    const char *made = g_mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/nonexistent";
  }

  ~ScratchFolder() {
    nftw(path_.c_str(), [](const char *path, const struct stat *, int, struct FTW *) {
      return remove(path);
    }, 16, FTW_DEPTH | FTW_PHYS);
  }

  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::string &path() const { return path_; }
  std::string at(const std::string &relative) const { return path_ + "/" + relative; }

  // Writes `bytes` to the file `relative`; returns its absolute path.
  std::string write(const std::string &relative, const std::string &bytes) const {
    const std::string file = at(relative);
    gchar *dir = g_path_get_dirname(file.c_str());
    EXPECT_EQ(g_mkdir_with_parents(dir, 0755), 0) << dir;
    g_free(dir);
    EXPECT_TRUE(g_file_set_contents(file.c_str(), bytes.data(),
                                    static_cast<gssize>(bytes.size()), nullptr))
        << file;
    return file;
  }

  // An image of `size` bytes whose contents depend on its name.
  std::string image(const std::string &relative, size_t size) const {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + relative.size());
    return write(relative, bytes);
  }

  std::string read(const std::string &relative) const {
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(at(relative).c_str(), &data, &length, nullptr)) return "";
    std::string text(data, length);
    g_free(data);
    return text;
  }

 private:
  std::string path_;
};

}  // namespace recipetest
