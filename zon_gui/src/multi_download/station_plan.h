// What a line station burns into one EVK's board: the recipe's images in
// order, then the board's serial number when the recipe has a rule. The
// multi-device window (with a recipe open, and in its automatic mode) and
// zon-batch build their jobs here. No GTK; any thread.
#pragma once

#include <string>
#include <vector>

#include "device_choice.h"
#include "download_rules.h"
#include "recipe.h"

// The chip code an EVK is burned with: the one configured for it in a
// multi-device window when the download accepts it, else the recipe's.
std::string station_chip(const std::string &configured, bool has_configured,
                         const std::string &recipe_chip);

// The jobs of one EVK (`device`, whose chip field is the code to use): one
// image job per recipe image, in order (addresses as the item table writes
// them, so that the tool reads them as hexadecimal), each with `unlock_first`
// and the stamp the image had when the recipe was checked (`stamps`, one per
// image, may be empty: then none is checked) with its SHA-256 then
// (`digests`, likewise, into DlRequest::sha256), then the serial job when
// the recipe has a rule. The item numbers run from 1; the serial job comes
// last.
std::vector<DlRequest> station_requests(const Recipe &recipe, const DownloadDevice &device,
                                        bool unlock_first,
                                        const std::vector<FileStamp> &stamps,
                                        const std::vector<std::string> &digests = {});

// The stamps of the recipe's images now (one per image, in order); false
// with *error naming the first image that cannot be examined.
bool station_stamps(const Recipe &recipe, std::vector<FileStamp> *stamps, std::string *error);
