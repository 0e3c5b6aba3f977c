// Handing work to the main loop; see main_loop_post.h.
#include "main_loop_post.h"

#include <glib.h>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

using Work = std::function<void()>;

gboolean run_posted(gpointer data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#endif
  // Takes ownership back, so the work is freed after its single run; the source has no destroy
  // notify.
  std::unique_ptr<Work> work(static_cast<Work *>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_loop(std::function<void()> work) {
  auto *posted = new Work(std::move(work));
#if defined(__SANITIZE_THREAD__)
  // Must precede adding the source: after that, the main loop may already have run and freed the
  // work.
  __tsan_release(posted);
#endif
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, nullptr);
}
