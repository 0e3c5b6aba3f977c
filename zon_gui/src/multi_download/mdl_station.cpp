// A multi-device window as a line station: its recipe (opened into the
// item table with its chip, serial number rule and expected digests, and
// saved from the table) and its automatic mode (every EVK plugged in is
// burned once with the window's rows, in parallel with those already
// burning, until the switch goes off). The rules are GTK-free
// (recipe.h, auto_station.h, station_plan.h, image_check.h); this is the
// glue.
#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "bounded_text.h"
#include "image_check.h"
#include "item_table_rules.h"
#include "mdl_record.h"
#include "mdl_window.h"
#include "run/evk_claims.h"
#include "station_plan.h"
#include "text_parse.h"
#include "ui_common.h"

namespace {

const char kNoRecipe[] = "no recipe";

void say(MdlInfo *r, const std::string &text, GtkMessageType type = GTK_MESSAGE_WARNING) {
  GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(r->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// The record of slot n while it is still the opening that asked, else null:
// what a thread or a stopped scheduler hands back must not reach a window
// opened since in the same slot.
MdlInfo *still_open(int n, unsigned opening) {
  MdlInfo *r = &mdls[n];
  return r->in_use && r->opening == opening ? r : nullptr;
}

void show_recipe_name(MdlInfo *r) {
  std::string name = kNoRecipe;
  if (r->has_recipe) {
    gchar *base = g_path_get_basename(r->recipe_path.c_str());
    name = "recipe: " + display_file_name(base);
    g_free(base);
  }
  gtk_label_set_text(GTK_LABEL(r->recipe_label), name.c_str());
  if (r->has_recipe) gtk_widget_set_tooltip_text(r->recipe_label, display_file_name(r->recipe_path).c_str());
}

void show_counters(MdlInfo *r) {
  if (r->counters_label == nullptr) return;
  std::string text;
  if (r->automatic || r->station.burned() > 0) {
    text = "burned " + std::to_string(r->station.burned()) + ", passed " +
           std::to_string(r->station.passed()) + ", failed " + std::to_string(r->station.failed());
  }
  if (!r->station_note.empty()) text += (text.empty() ? "" : " \u2014 ") + r->station_note;
  const char *shown = gtk_label_get_text(GTK_LABEL(r->counters_label));
  if (shown == nullptr || text != shown) gtk_label_set_text(GTK_LABEL(r->counters_label), text.c_str());
}

// --- the recipe ---

void take_recipe(MdlInfo *r, const std::string &path, const Recipe &recipe) {
  r->has_recipe = true;
  r->recipe_path = path;
  r->recipe = recipe;
  std::vector<std::pair<uint32_t, std::string>> rows;
  for (const RecipeImage &image : recipe.images) rows.emplace_back(image.address, image.file);
  item_table_fill(r, rows);
  mdl_set_last_recipe(get_mdl_idx(r), path);
  show_recipe_name(r);
}

// Opens `path` into the window; a bad recipe changes nothing and says why
// (each problem with its file and line). `quiet`: a recipe reopened at the
// window's start that is gone is simply not reopened.
bool open_recipe(MdlInfo *r, const std::string &path, bool quiet) {
  Recipe recipe;
  std::vector<std::string> messages;
  if (recipe_load(path, &recipe, &messages)) {
    take_recipe(r, path, recipe);
    return true;
  }
  if (!quiet) {
    std::string text = "The recipe was not opened:\n";
    for (const std::string &m : messages) text += m + "\n";
    say(r, text);
  }
  return false;
}

// The window's rows as a recipe, with the chip and serial rule of the
// recipe last opened (RM7 and none without one).
bool recipe_of_table(MdlInfo *r, Recipe *out, std::string *problem) {
  Recipe recipe;
  recipe.chip = r->has_recipe ? r->recipe.chip : "RM7";
  recipe.has_serial = r->has_recipe && r->recipe.has_serial;
  recipe.serial = r->recipe.serial;
  for (const ItemRow &row : item_table_rows(r)) {
    if (!row.has_start || !row.has_file || row.file.empty()) continue;
    RecipeImage image;
    image.address = parse_start_address(row.start.c_str());
    image.file = row.file;
    image.size = static_cast<uint64_t>(get_file_size(row.file.c_str()));
    recipe.images.push_back(image);
  }
  if (recipe.images.empty()) {
    *problem = "The table has no row with both a start address and a file.";
    return false;
  }
  *out = recipe;
  return true;
}

// Saves the table as a recipe at `path`, each image with its digest now,
// so that a line burns exactly these bytes or nothing.
void save_recipe(MdlInfo *r, const std::string &path) {
  Recipe recipe;
  std::string problem;
  if (!recipe_of_table(r, &recipe, &problem)) {
    say(r, problem);
    return;
  }
  std::vector<ImageToCheck> images;
  for (const RecipeImage &image : recipe.images) images.push_back({image.file, "", true});
  int n = get_mdl_idx(r);
  unsigned opening = r->opening;
  r->checking = true;
  check_images_async(std::move(images), [n, opening, path, recipe](const ImageCheckResult &result) {
    MdlInfo *r = still_open(n, opening);
    if (r == nullptr) return;
    r->checking = false;
    if (!result.ok) {
      std::string text = "The recipe was not saved:\n";
      for (const std::string &p : result.problems) text += p + "\n";
      say(r, text);
      return;
    }
    Recipe hashed = recipe;
    for (RecipeImage &image : hashed.images) image.sha256 = result.sha256.at(image.file);
    std::vector<std::string> messages;
    if (!recipe_save(path, hashed, &messages)) {
      std::string text = "The recipe was not saved:\n";
      for (const std::string &m : messages) text += m + "\n";
      say(r, text);
      return;
    }
    r->has_recipe = true;
    r->recipe_path = path;
    r->recipe = hashed;
    mdl_set_last_recipe(n, path);
    show_recipe_name(r);
  });
}

void recipe_chosen(GtkDialog *dialog, gint response, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  bool saving = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SAVE;
  gchar *path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (path != nullptr && r->in_use) {
    if (saving) {
      save_recipe(r, path);
    } else {
      open_recipe(r, path, false);
    }
  }
  g_free(path);
}

// Not run with gtk_dialog_run: the window may close while the chooser is up.
void choose_recipe(MdlInfo *r, GtkFileChooserAction action) {
  if (r->recipe_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(r->recipe_dialog));
    return;
  }
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  r->recipe_dialog = gtk_file_chooser_dialog_new(saving ? "save recipe" : "open recipe",
                                                 GTK_WINDOW(r->window), action, "_Cancel",
                                                 GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Open",
                                                 GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(r->recipe_dialog);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Recipes (*.ini)");
  gtk_file_filter_add_pattern(filter, "*.ini");
  gtk_file_chooser_add_filter(chooser, filter);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (r->has_recipe) {
      gtk_file_chooser_set_filename(chooser, r->recipe_path.c_str());
    } else {
      gtk_file_chooser_set_current_name(chooser, "recipe.ini");
    }
  } else if (r->has_recipe) {
    gtk_file_chooser_set_filename(chooser, r->recipe_path.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(r->recipe_dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(r->recipe_dialog), TRUE);
  g_object_add_weak_pointer(G_OBJECT(r->recipe_dialog), reinterpret_cast<gpointer *>(&r->recipe_dialog));
  g_signal_connect(r->recipe_dialog, "response", G_CALLBACK(recipe_chosen), r);
  gtk_widget_show(r->recipe_dialog);
}

void open_recipe_clicked(GtkButton *, gpointer data) {
  choose_recipe(static_cast<MdlInfo *>(data), GTK_FILE_CHOOSER_ACTION_OPEN);
}

void save_recipe_clicked(GtkButton *, gpointer data) {
  choose_recipe(static_cast<MdlInfo *>(data), GTK_FILE_CHOOSER_ACTION_SAVE);
}

// --- checking a batch's images ---

// The digest a recipe expects of `file`, or "".
std::string expected_digest(const MdlInfo *r, const std::string &file) {
  if (!r->has_recipe) return "";
  for (const RecipeImage &image : r->recipe.images) {
    if (image.file == file) return image.sha256;
  }
  return "";
}

std::vector<ImageToCheck> images_of(const MdlInfo *r, const std::vector<DlRequest> &requests) {
  std::vector<ImageToCheck> images;
  for (const DlRequest &request : requests) {
    if (request.kind == JobKind::kImage && !request.device_gone) {
      images.push_back({request.file, expected_digest(r, request.file), false});
    }
  }
  return images;
}

void stamp_requests(std::vector<DlRequest> *requests,
                    const std::map<std::string, FileStamp> &stamps) {
  for (DlRequest &request : *requests) {
    auto stamp = stamps.find(request.file);
    if (request.kind != JobKind::kImage || stamp == stamps.end()) continue;
    request.has_stamp = true;
    request.stamp = stamp->second;
  }
}

std::string refusal_text(const ImageCheckResult &result) {
  std::string text = "Nothing was burned: an image is not what the batch expects.\n";
  for (const std::string &p : result.problems) text += p + "\n";
  return text;
}

// --- the automatic mode ---

// The EVKs listed now, with what a station needs of them.
std::vector<PluggedEvk> listed_evks() {
  std::vector<PluggedEvk> evks;
  DeviceListGuard guard(device_list_mutex());
  int dev_no = 0;
  for (const EvkLink *node = evk_link ? evk_link->next : nullptr; node; node = node->next) {
    ++dev_no;
    evks.push_back({node->bus, node->device, node->plug_no, "Dev" + std::to_string(dev_no), dev_no});
  }
  return evks;
}

// The device of an arrival, with the chip it is burned with.
DownloadDevice device_of(const MdlInfo *r, const PluggedEvk &evk, int window) {
  DownloadDevice device;
  device.bus = evk.bus;
  device.device = evk.device;
  device.name = evk.name;
  device.dev_no = evk.dev_no;
  std::string configured;
  bool has_configured = false;
  {
    DeviceListGuard guard(device_list_mutex());
    if (const EvkLink *node = link_find(evk_link, evk.bus, evk.device)) {
      configured = node->chip;
      has_configured = node->mdl_checked == 1 && node->mdl_window == static_cast<uint32_t>(window);
    }
  }
  std::string chip = station_chip(configured, has_configured, r->has_recipe ? r->recipe.chip : "RM7");
  copy_text(device.chip, chip.c_str());
  return device;
}

// Burns one EVK that was just plugged in: the window's rows, then its
// serial number. An EVK that another window (or the main window) is using
// is left alone: it is never burned beside it.
void burn_arrival(MdlInfo *r, const PluggedEvk &evk) {
  ClaimHolder holder;
  if (evk_claim_in_the_way(ClaimTarget::one(evk.bus, evk.device), &holder)) {
    std::string why = evk.name + " skipped: EVK in use by " + holder.owner;
    r->station.skipped(evk, why);
    r->station_note = why;
    return;
  }
  DownloadDevice device = device_of(r, evk, get_mdl_idx(r));
  std::vector<DlRequest> requests = download_requests(item_table_rows(r), {device});
  DlRequest serial;
  if (mdl_serial_job(r, device, static_cast<int>(requests.size()) + 1, &serial)) {
    requests.push_back(serial);
  }
  bool unlock = mdl_unlock_first();
  for (DlRequest &request : requests) request.unlock_first = unlock;
  stamp_requests(&requests, r->auto_stamps);
  r->auto_burns[{evk.bus, evk.device}] = evk.plug_no;
  r->station_note = evk.name + " burning";
  mdl_scheduler_push_batch(r->scheduler, std::move(requests), true);
}

// In the automatic mode each EVK keeps its last result on its bar while it
// is plugged in; the bars of EVKs gone (and done) go.
void forget_gone_bars(MdlInfo *r, const std::vector<PluggedEvk> &listed) {
  for (const DeviceBar &bar : mdl_scheduler_bars(r->scheduler)) {
    bool there = false;
    for (const PluggedEvk &evk : listed) there |= evk.bus == bar.bus && evk.device == bar.device;
    if (!there) mdl_scheduler_forget_bar(r->scheduler, bar.bus, bar.device);
  }
}

void auto_toggled(GObject *, GParamSpec *, gpointer data) {
  MdlInfo *r = static_cast<MdlInfo *>(data);
  bool on = gtk_switch_get_active(GTK_SWITCH(r->auto_switch));
  if (!on) {
    // Running burns go on to their end; nothing new starts.
    r->automatic = false;
    r->station_note = "automatic mode off";
    show_counters(r);
    return;
  }
  if (r->automatic || r->checking) return;
  std::vector<DlRequest> probe =
      download_requests(item_table_rows(r), {DownloadDevice{}});
  if (probe.empty()) {
    gtk_switch_set_active(GTK_SWITCH(r->auto_switch), FALSE);
    say(r, "The automatic mode needs rows with a start address and a file (or a recipe).");
    return;
  }
  // The images are checked once; every burn then refuses an image changed
  // since.
  int n = get_mdl_idx(r);
  unsigned opening = r->opening;
  r->checking = true;
  r->station_note = "checking the images...";
  check_images_async(images_of(r, probe), [n, opening](const ImageCheckResult &result) {
    MdlInfo *r = still_open(n, opening);
    if (r == nullptr) return;
    r->checking = false;
    if (!result.ok || !gtk_switch_get_active(GTK_SWITCH(r->auto_switch))) {
      if (!result.ok) say(r, refusal_text(result));
      gtk_switch_set_active(GTK_SWITCH(r->auto_switch), FALSE);
      r->station_note.clear();
      return;
    }
    r->auto_stamps = result.stamps;
    r->automatic = true;
    r->station_note = "waiting for EVKs";
  });
}

}  // namespace

bool mdl_serial_job(const MdlInfo *r, const DownloadDevice &device, int item_no, DlRequest *job) {
  if (!r->has_recipe || !r->recipe.has_serial || device.gone) return false;
  DlRequest serial;
  serial.kind = JobKind::kSerial;
  serial.serial = r->recipe.serial;
  copy_text(serial.chip, device.chip);
  serial.bus = device.bus;
  serial.device = device.device;
  serial.dev_no = device.dev_no;
  serial.name = device.name;
  serial.item_no = item_no;
  *job = serial;
  return true;
}

void mdl_start_batch(MdlInfo *r, std::vector<DlRequest> requests) {
  if (requests.empty()) return;
  int n = get_mdl_idx(r);
  unsigned opening = r->opening;
  r->checking = true;
  gtk_widget_set_sensitive(r->download_btn, FALSE);
  std::vector<ImageToCheck> images = images_of(r, requests);
  check_images_async(std::move(images), [n, opening, requests](const ImageCheckResult &result) {
    MdlInfo *r = still_open(n, opening);
    if (r == nullptr) return;
    r->checking = false;
    if (!result.ok) {
      say(r, refusal_text(result));
      return;
    }
    std::vector<DlRequest> checked = requests;
    stamp_requests(&checked, result.stamps);
    mdl_scheduler_push_batch(r->scheduler, std::move(checked));
  });
}

GtkWidget *mdl_station_row(MdlInfo *r) {
  // Two lines: the recipe, and the automatic mode with what it has done;
  // the counters and the recipe's name get the whole width of a line.
  r->station_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_margin_start(r->station_box, 4);
  gtk_widget_set_margin_end(r->station_box, 6);
  gtk_widget_set_margin_bottom(r->station_box, 4);

  GtkWidget *recipe_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  r->open_recipe_btn = btn_init_png("open recipe", "/file_16.png");
  r->save_recipe_btn = btn_init("save recipe", "document-save");
  g_signal_connect(r->open_recipe_btn, "clicked", G_CALLBACK(open_recipe_clicked), r);
  g_signal_connect(r->save_recipe_btn, "clicked", G_CALLBACK(save_recipe_clicked), r);
  r->recipe_label = gtk_label_new(kNoRecipe);
  gtk_label_set_ellipsize(GTK_LABEL(r->recipe_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(r->recipe_label), 0.0f);
  gtk_box_pack_start(GTK_BOX(recipe_line), r->open_recipe_btn, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(recipe_line), r->save_recipe_btn, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(recipe_line), r->recipe_label, TRUE, TRUE, 0);

  GtkWidget *auto_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *auto_label = gtk_label_new("automatic mode");
  r->auto_switch = gtk_switch_new();
  gtk_widget_set_valign(r->auto_switch, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(r->auto_switch,
                              "Burn every EVK as soon as it is plugged in, once per plug-in");
  atk_object_set_name(gtk_widget_get_accessible(r->auto_switch), "automatic mode");
  g_signal_connect(r->auto_switch, "notify::active", G_CALLBACK(auto_toggled), r);
  r->counters_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(r->counters_label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(r->counters_label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_margin_start(auto_label, 6);
  gtk_box_pack_start(GTK_BOX(auto_line), auto_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(auto_line), r->auto_switch, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(auto_line), r->counters_label, TRUE, TRUE, 6);

  gtk_box_pack_start(GTK_BOX(r->station_box), recipe_line, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(r->station_box), auto_line, FALSE, FALSE, 0);
  return r->station_box;
}

void mdl_station_reopen(MdlInfo *r) {
  std::string last = mdl_last_recipe(get_mdl_idx(r));
  if (!last.empty()) open_recipe(r, last, true);
}

void mdl_station_tick(MdlInfo *r) {
  std::vector<PluggedEvk> listed = listed_evks();
  if (r->automatic) {
    for (const PluggedEvk &evk : r->station.arrivals(listed)) burn_arrival(r, evk);
    forget_gone_bars(r, listed);
  }
  show_counters(r);
}

MdlObserver mdl_station_observer(int n, unsigned opening) {
  MdlObserver observer;
  observer.device_done = [n, opening](uint32_t bus, uint32_t device,
                                      const std::vector<JobResult> &results) {
    MdlInfo *r = still_open(n, opening);
    if (r == nullptr) return;
    auto burn = r->auto_burns.find({bus, device});
    if (burn == r->auto_burns.end()) return;
    bool passed = true;
    std::string last = "Success", serial;
    for (const JobResult &result : results) {
      if (result.kind == JobKind::kSerial && result.has_serial) {
        serial = " (serial " + std::to_string(result.serial_value) + ")";
      }
      if (result.outcome == JobOutcome::kSuccess) continue;
      passed = false;
      last = result_word(result.outcome, result.reason);
    }
    std::string name = results.empty() ? "" : results.front().name;
    r->station.finished(burn->second, passed, last);
    r->station_note = name + (passed ? " passed" : " failed: " + last) + serial;
    r->auto_burns.erase(burn);
  };
  return observer;
}
