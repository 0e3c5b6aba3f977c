#pragma once

#include <string>

// How the program writes the small files it owns (settings, command history,
// recipes): the text goes to a temporary file beside `path`, which is then
// renamed over it, so a reader or a crash sees the old file or the new one,
// never half of each. The folder is made (private to the user) when missing.
// `durable` also syncs the data before the rename, so that a power cut keeps
// it too; it costs a disk flush, which a write on every keystroke avoids.
// False with the reason in `error` when the file could not be written.
bool write_file_whole(const std::string &path, const std::string &text, int mode,
                      bool durable, std::string *error);
