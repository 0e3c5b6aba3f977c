/*
 * Writes a whole small text to a path in two steps, the parent folder first and then a replacement
 * of the file, and reports a failure of either as false with its reason.
 */
#include "file_write.h"

#include <errno.h>
#include <glib.h>

bool write_file_whole(const std::string &path, const std::string &text, int mode,
                      bool durable, std::string *error) {
  gchar *dir = g_path_get_dirname(path.c_str());
  int made = g_mkdir_with_parents(dir, 0700);
  // Saved at once, since g_free() may change errno.
  int made_errno = errno;
  g_free(dir);
  if (made != 0) {
    if (error != nullptr) *error = g_strerror(made_errno);
    return false;
  }
  int flags = G_FILE_SET_CONTENTS_CONSISTENT | (durable ? G_FILE_SET_CONTENTS_DURABLE : 0);
  GError *err = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(flags), mode, &err)) {
    if (error != nullptr) *error = err->message;
    g_error_free(err);
    return false;
  }
  return true;
}
