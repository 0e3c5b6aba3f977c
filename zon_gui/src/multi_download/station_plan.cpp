// The jobs of one EVK from a recipe; see station_plan.h.
#include "station_plan.h"

#include "bounded_text.h"
#include "item_table_rules.h"

// Builds the list of burn jobs for one device from a recipe, and stamps the recipe's image files.
// The chip code chosen here belongs in the device's chip field before station_requests() copies it
// into the jobs. Stamps and digests are matched to images by position, so their order must be the
// recipe's.
std::string station_chip(const std::string &configured, bool has_configured,
                         const std::string &recipe_chip) {
  if (has_configured && download_chip_accepted(configured.c_str())) return configured;
  return recipe_chip;
}

std::vector<DlRequest> station_requests(const Recipe &recipe, const DownloadDevice &device,
                                        bool unlock_first,
                                        const std::vector<FileStamp> &stamps,
                                        const std::vector<std::string> &digests) {
  std::vector<DlRequest> requests;
  // Holds what all jobs of the device share; each job starts as a copy.
  DlRequest base;
  copy_text(base.chip, device.chip);
  base.bus = device.bus;
  base.device = device.device;
  base.dev_no = device.dev_no;
  base.name = device.name;
  base.device_gone = device.gone;
  base.unlock_first = unlock_first;
  int item = 0;
  for (size_t i = 0; i < recipe.images.size(); ++i) {
    DlRequest request = base;
    request.item_no = ++item;
    request.file = recipe.images[i].file;
    request.addr = format_start_address(recipe.images[i].address);
    // A shorter list leaves the later images without a stamp, and has_stamp then keeps its
    // default; digests are matched independently.
    if (i < stamps.size()) {
      request.has_stamp = true;
      request.stamp = stamps[i];
    }
    if (i < digests.size()) request.sha256 = digests[i];
    requests.push_back(request);
  }
  if (recipe.has_serial) {
    // Copied from base, not from the last image's job, so no file, stamp or digest carries over.
    // After three images it is item 4.
    DlRequest serial = base;
    serial.kind = JobKind::kSerial;
    serial.serial = recipe.serial;
    serial.item_no = ++item;
    requests.push_back(serial);
  }
  return requests;
}

bool station_stamps(const Recipe &recipe, std::vector<FileStamp> *stamps, std::string *error) {
  stamps->clear();
  for (const RecipeImage &image : recipe.images) {
    FileStamp stamp;
    std::string why;
    if (!file_stamp(image.file, &stamp, &why)) {
      *error = image.file + ": " + why;
      // Stops at the first failure, with the stamps of the images before it still in *stamps; the
      // list is complete only on true.
      return false;
    }
    stamps->push_back(stamp);
  }
  return true;
}
